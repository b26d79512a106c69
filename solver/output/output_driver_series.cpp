#include "solver/output/output_driver_series.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "solver/report/ascii_output.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/report/file_names.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"

namespace korvane {

namespace {

constexpr int kNodeUnit = 104;
constexpr int kElementUnit = 105;

template <char H>
auto segment_data(db_slot<H> seg, std::int64_t needed) -> typename db_heap_type<H>::type* {
    const auto v = db_segment(seg);
    return (needed > 0 && v.ptr && v.count >= needed) ? v.data() : nullptr;
}

// "(i8)" moved to the left: leading blanks go to the end.
std::string left_integer(int value) {
    const std::string field = fmt_i(value, 8);
    const auto first = field.find_first_not_of(' ');
    if (first == std::string::npos) return field;
    return field.substr(first) + std::string(first, ' ');
}

// Text cut or blank-padded at its end to w characters, as the deck lines want.
std::string padded(const std::string& text, std::size_t w) {
    std::string s = text.substr(0, w);
    s.resize(w, ' ');
    return s;
}

std::string trimmed_integer(int value) {
    const std::string s = left_integer(value);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

struct SolidFamily {
    db_slot<'r'> stress, strain, history, volume;
    db_slot<'l'> lochis;
};
#define SOLID(f) SolidFamily{ip_##f##_stress, ip_##f##_strain, ip_##f##_history, ip_##f##_volume, ip_##f##_lochis}
// By element_family code 1..9.
const SolidFamily kSolids[10] = {SOLID(tetl), SOLID(tetl), SOLID(hexl), SOLID(tetq), SOLID(hexq),
                                 SOLID(tetc), SOLID(hexc), SOLID(pril), SOLID(priq), SOLID(pric)};
#undef SOLID

struct ShellFamily {
    db_slot<'r'> stress, strain, history, volume, rmat;
    db_slot<'l'> lochis;
    int points;
};
// Triangular (91) and quadrilateral (92) shells: 3 or 4 in-plane points on
// each of the 5 thickness points, the points of one layer contiguous.
const ShellFamily kShellt{ip_shellt_stress, ip_shellt_strain, ip_shellt_history, ip_shellt_volume, ip_shellt_rmat,
                          ip_shellt_lochis, 15};
const ShellFamily kShellq{ip_shellq_stress, ip_shellq_strain, ip_shellq_history, ip_shellq_volume, ip_shellq_rmat,
                          ip_shellq_lochis, 20};

// Symmetric tensor in Voigt order (xx yy zz xy yz zx) from the element frame
// (rows of r are its axes in global components) to global axes; shear_scale
// is 2 for engineering shear strains, 1 for stresses.
void shell_to_global(const double* r, const double* local, double shear_scale, double* global) {
    const double s = 1.0 / shear_scale;
    const double t[3][3] = {{local[0], local[3] * s, local[5] * s},
                            {local[3] * s, local[1], local[4] * s},
                            {local[5] * s, local[4] * s, local[2]}};
    double g[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) g[i][j] += r[3 * a + i] * t[a][b] * r[3 * b + j];
    global[0] = g[0][0];
    global[1] = g[1][1];
    global[2] = g[2][2];
    global[3] = g[0][1] * shear_scale;
    global[4] = g[1][2] * shear_scale;
    global[5] = g[2][0] * shear_scale;
}

// The element.out lines of shell e of family 91 or 92: every point's stresses
// and strains turned from the element frame to global axes. The plastic strain
// column, on shells and solids, is the variable the material type keeps its
// plastic strain in (0 for a type that keeps none): the same value the
// sensors and the element-set criteria read.
void write_shell_element(int e, int family) {
    const ShellFamily& f = family == 91 ? kShellt : kShellq;
    const std::int64_t n = iglobal(family == 91 ? w::shellt_count : w::shellq_count);
    if (e < 1 || e > n) return;
    const int points = f.points;
    const int uid = element_i2u(e, family);
    const int type = element_mat_type(e, family);
    const int states = type >= 1 && type <= 100 ? number_of_state_variables(type) : 0;
    const int damage_at = type >= 1 && type <= 100 ? location_of_damage_level(type) : 0;
    const double* stress = segment_data(f.stress, 6 * n * points);
    const double* strain = segment_data(f.strain, 6 * n * points);
    const double* volume = segment_data(f.volume, n * points);
    const double* rmat = segment_data(f.rmat, 9 * n);
    const std::int64_t* lochis = segment_data(f.lochis, n);
    const auto history = db_segment(f.history);
    // A triangle's point volumes are kept with the Jacobian determinant, twice
    // the area; the series gives the point's own share of the element volume.
    const double volume_scale = family == 91 ? 0.5 : 1.0;
    static constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double* r = rmat ? rmat + 9 * static_cast<std::int64_t>(e - 1) : kIdentity;
    for (int p = 1; p <= points; ++p) {
        const std::int64_t ip = static_cast<std::int64_t>(e - 1) * points + (p - 1);
        double s[6] = {}, d[6] = {};
        if (stress) shell_to_global(r, stress + 6 * ip, 1.0, s);
        if (strain) shell_to_global(r, strain + 6 * ip, 2.0, d);
        const double plastic = plastic_strain_level(e, family, p);
        double damage = 0.0;
        if (lochis && history.ptr && states > 0) {
            const std::int64_t start = lochis[e - 1] + static_cast<std::int64_t>(p - 1) * states;
            const std::int64_t at = start + damage_at - 1;
            if (damage_at > 0 && at >= 1 && at <= history.count) damage = history(at);
        }
        ascii_write_line(kElementUnit,
                         fortran_write("(e13.6,2i10,15e13.5)", rglobal(w::time), uid, p, s[0], s[1], s[2], s[3], s[4],
                                       s[5], d[0], d[1], d[2], d[3], d[4], d[5], volume ? volume_scale * volume[ip] : 0.0,
                                       plastic, std::min(damage, 1.0)));
    }
}

// Boundary-motion sample: the motion of every recorded node at this time.
void record_motion(const double* coords, const double* initial, const double* velocities, const double* accelerations) {
    const int recorded = iglobal(w::recorded_node_curves);
    if (recorded <= 0) return;
    const int* pairs = segment_data(ip_node_icurve, 2LL * recorded);
    if (!pairs) return;
    const int nodes = iglobal(w::node_count);
    const std::int64_t per_sample = 3LL * recorded;
    const int sample = iglobal(w::recorded_node_samples) + 1;
    // The final pass can take one sample more than the set-up reserved: grow.
    const auto values = db_segment(ip_node_rcurve);
    if (values.count < per_sample * sample) db_resize(ip_node_rcurve, 0, per_sample * sample - values.count);
    const auto times = db_segment(ip_node_rtime);
    if (times.count < sample) db_resize(ip_node_rtime, 0, sample - times.count);
    double* value = db_segment(ip_node_rcurve).data();
    db_segment(ip_node_rtime).data()[sample - 1] = rglobal(w::time);
    iglobal(w::recorded_node_samples) = sample;
    for (int k = 0; k < recorded; ++k) {
        const int n = pairs[2 * k];
        const int kind = pairs[2 * k + 1];
        if (n < 1 || n > nodes) continue;
        double* out = value + per_sample * (sample - 1) + 3LL * k;
        for (int c = 0; c < 3; ++c) {
            const std::int64_t at = 3LL * (n - 1) + c;
            if (kind == 1 && coords && initial)
                out[c] = coords[at] - initial[at];
            else if (kind == 2 && velocities)
                out[c] = velocities[at];
            else if (kind == 3 && accelerations)
                out[c] = accelerations[at];
        }
    }
}

}  // namespace

void write_output_node() {
    const int listed = iglobal(w::output_node_count), nodes = iglobal(w::node_count);
    const double* coords = segment_data(ip_node_coord, 3LL * nodes);
    const double* initial = segment_data(ip_node_ini_coord, 3LL * nodes);
    const double* velocities = segment_data(ip_node_velo, 3LL * nodes);
    const double* accelerations = segment_data(ip_node_acc, 3LL * nodes);
    const int* list = segment_data(ip_output_inode, listed);
    const double* forces = segment_data(ip_output_rnode, 10LL * listed);
    const float* impulse = segment_data(ip_node_impulse, nodes);
    if (list && coords && initial && velocities && accelerations) {
        for (int k = 0; k < listed; ++k) {
            const int n = list[k];
            if (n < 1 || n > nodes) continue;
            const std::int64_t a = 3LL * (n - 1);
            const double* f = forces ? forces + 10LL * k : nullptr;
            const double pulse = (iglobal(w::pdomain_impulse) != 0 && impulse) ? impulse[n - 1] : 0.0;
            ascii_write_line(kNodeUnit,
                             fortran_write("(e13.6,i10,16e13.5)", rglobal(w::time), node_i2u(n), coords[a], coords[a + 1],
                                           coords[a + 2], coords[a] - initial[a], coords[a + 1] - initial[a + 1],
                                           coords[a + 2] - initial[a + 2], velocities[a], velocities[a + 1],
                                           velocities[a + 2], accelerations[a], accelerations[a + 1],
                                           accelerations[a + 2], f ? f[0] : 0.0, f ? f[1] : 0.0, f ? f[2] : 0.0,
                                           pulse));
        }
    }
    record_motion(coords, initial, velocities, accelerations);
}

void write_output_element() {
    const int listed = iglobal(w::output_element_count);
    const int* pairs = segment_data(ip_output_element, 2LL * listed);
    if (!pairs) return;
    for (int k = 0; k < listed; ++k) {
        const int e = pairs[2 * k], family = pairs[2 * k + 1];
        if (family == 91 || family == 92) {
            write_shell_element(e, family);
            continue;
        }
        if (!is_solid_family(family) || e < 1 || e > iglobal(family)) continue;
        // Element state on the GPU (iglobal(w::gpu_materials) = 1) is read back by the output driver before the series;
        // the plastic strain comes from the engine's own copy there.
        const SolidFamily& f = kSolids[family];
        const int points = iglobal(259 + family);
        const int uid = element_i2u(e, family);
        const int type = element_mat_type(e, family);
        const int states = type >= 1 && type <= 100 ? number_of_state_variables(type) : 0;
        const int damage_at = type >= 1 && type <= 100 ? location_of_damage_level(type) : 0;
        const std::int64_t n = iglobal(family);
        const double* stress = segment_data(f.stress, 6 * n * points);
        const double* strain = segment_data(f.strain, 6 * n * points);
        const double* volume = segment_data(f.volume, n * points);
        const std::int64_t* lochis = segment_data(f.lochis, n);
        const auto history = db_segment(f.history);
        for (int p = 1; p <= points; ++p) {
            const std::int64_t ip = static_cast<std::int64_t>(e - 1) * points + (p - 1);
            double s[6] = {}, d[6] = {};
            for (int c = 0; c < 6; ++c) {
                if (stress) s[c] = stress[6 * ip + c];
                if (strain) d[c] = strain[6 * ip + c];
            }
            const double plastic = plastic_strain_level(e, family, p);
            double damage = 0.0;
            if (lochis && history.ptr) {
                const std::int64_t start = lochis[e - 1] + static_cast<std::int64_t>(p - 1) * states;
                const std::int64_t at = start + damage_at - 1;
                if (damage_at > 0 && at >= 1 && at <= history.count) damage = history(at);
            }
            ascii_write_line(kElementUnit,
                             fortran_write("(e13.6,2i10,15e13.5)", rglobal(w::time), uid, p, s[0], s[1], s[2], s[3], s[4],
                                           s[5], d[0], d[1], d[2], d[3], d[4], d[5], volume ? volume[ip] : 0.0,
                                           plastic, std::min(damage, 1.0)));
        }
    }
}

void write_node_bc_curve() {
    const int recorded = iglobal(w::recorded_node_curves);
    if (recorded <= 0) return;
    const int* pairs = segment_data(ip_node_icurve, 2LL * recorded);
    if (!pairs) return;
    const int samples = std::max(iglobal(w::recorded_node_samples), 0);
    const double* values = segment_data(ip_node_rcurve, 3LL * recorded * samples);
    const double* times = segment_data(ip_node_rtime, samples);
    const int stored = (values && times) ? samples : 0;
    // Written into the output folder; an input deck of that name is kept, and
    // the run that could not write its recorded motion ends with an error.
    const std::string name = korvane::output_path("node_bc_motion.k");
    if (is_input_deck(name)) {
        error0(0, 0, 0, 0, 16342, 1);
        return;
    }
    korvane::ResultFileStream deck(name);
    for (int k = 0; k < recorded; ++k) {
        const int uid = node_i2u(pairs[2 * k]);
        // The motion is prescribed as it was recorded: an acceleration as an
        // acceleration (a D line would move the node by the recorded values).
        const int kind = pairs[2 * k + 1];
        const std::string letter = kind == 2 ? "V" : kind == 3 ? "A" : "D";
        deck << fortran_write("(a10)", padded("*BC_MOTION", 10)) << '\n';
        deck << fortran_write("(a8)", left_integer(uid)) << '\n';
        deck << fortran_write("(a20)", padded("N, " + trimmed_integer(uid), 20)) << '\n';
        const char* axes[3] = {", X, ", ", Y, ", ", Z, "};
        for (int c = 0; c < 3; ++c)
            deck << fortran_write("(a20)", padded(letter + axes[c] + trimmed_integer(3 * (k + 1) - 2 + c), 20))
                 << '\n';
        for (int c = 0; c < 3; ++c) {
            deck << fortran_write("(a6)", "*CURVE") << '\n';
            deck << fortran_write("(a8)", left_integer(3 * k + 1 + c)) << '\n';
            for (int s = 0; s < stored; ++s)
                deck << korvane::deck_write("(e12.4,a1,e12.4)", times[s], ",", values[3LL * recorded * s + 3LL * k + c])
                     << '\n';
        }
    }
    deck << fortran_write("(a4)", "*END") << '\n';
}

}  // namespace korvane
