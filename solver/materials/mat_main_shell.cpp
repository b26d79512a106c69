// Material set-up and per-step update of the triangular and quadrilateral
// shells (types 1 elastic, 3 metal, 4 rigid, 28 Mooney-Rivlin).
#include <algorithm>
#include <array>
#include <cmath>

#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_main.h"
#include "solver/materials/mat_main_internal.h"
#include "solver/materials/mat_models.h"
#include "solver/util/math.h"

namespace {

// Takes each shell through a step in a fixed order: the part's erosion limits, clearing the stress
// of failed shells, half of the stress work with the old stress, the material law, then the other
// half with the new stress. The set-up entry runs once before that and fills the history and
// stiffness records; both set-up and step pass over the material law of a shell whose history
// block does not fit. State lives in the database, and the structs here are short-lived views into
// it, which the step takes again after erosion calls.
struct ShellData {
    db_view<int32_t> to_shell, fail;
    db_view<double> strain, deps, stress, volume, thick, history, stiffness;
    db_view<int64_t> lochis;
    db_view<float> eint;
};

// kind 1 triangular, 2 quadrilateral.
ShellData shell_data(int32_t kind) {
    ShellData d;
    if (kind == 1) {
        d.to_shell = db_segment(ip_shellt_to_shell);
        d.fail = db_segment(ip_shellt_fail);
        d.strain = db_segment(ip_shellt_strain);
        d.deps = db_segment(ip_shellt_deps);
        d.stress = db_segment(ip_shellt_stress);
        d.volume = db_segment(ip_shellt_volume);
        d.thick = db_segment(ip_shellt_thick);
        d.history = db_segment(ip_shellt_history);
        d.stiffness = db_segment(ip_shellt_stiffness);
        d.lochis = db_segment(ip_shellt_lochis);
        d.eint = db_segment(ip_shellt_eint);
    } else {
        d.to_shell = db_segment(ip_shellq_to_shell);
        d.fail = db_segment(ip_shellq_fail);
        d.strain = db_segment(ip_shellq_strain);
        d.deps = db_segment(ip_shellq_deps);
        d.stress = db_segment(ip_shellq_stress);
        d.volume = db_segment(ip_shellq_volume);
        d.thick = db_segment(ip_shellq_thick);
        d.history = db_segment(ip_shellq_history);
        d.stiffness = db_segment(ip_shellq_stiffness);
        d.lochis = db_segment(ip_shellq_lochis);
        d.eint = db_segment(ip_shellq_eint);
    }
    return d;
}

struct ShellMaterial {
    int32_t part = 0, material = 0, type = 0;
    double* rec = nullptr;
};

// Follows the shell's number within its family to its overall shell number, then to part, material
// and type. Each material owns 200 doubles, so material 2 starts at word 201; rec itself counts
// from 0, so rec[196] is the record's 197th word.
ShellMaterial shell_material(const ShellData& d, int32_t s) {
    ShellMaterial r;
    r.part = db_word(ip_shell_pid, d.to_shell(s));
    r.material = db_word(ip_part_matid, r.part);
    r.type = db_word(ip_mat_type, r.material);
    r.rec = &db_word(ip_mat_parm, 200 * int64_t{r.material - 1} + 1);
    return r;
}

// Returns null when the material keeps no state, the shell has no start index, or the block for
// all n points would run past the segment. Testing point 1 therefore clears every point up to n.
// With start 101, nsv 5 and n 15 the segment must hold 175 values, and point 3 begins at offset
// 110.
double* shell_history(const ShellData& d, int32_t s, int32_t p, int32_t nsv, int32_t n) {
    const int64_t start = d.lochis(s);
    if (nsv <= 0 || start < 1 || start - 1 + int64_t{n} * nsv > d.history.count) return nullptr;
    return d.history.ptr + (start - 1) + int64_t{p - 1} * nsv;
}

void shell_energy(const ShellData& d, int32_t s, int32_t n, double& total) {
    const int64_t k0 = int64_t{s - 1} * n;
    // The triangular routine is chosen by the point count alone, so 15 must stay unique to that
    // family.
    if (n == 15)
        total = update_internal_energy_shellt(d.stress.ptr + 6 * k0, d.deps.ptr + 6 * k0, d.volume.ptr + k0,
                                              d.eint.ptr + k0, total);
    else
        total = update_internal_energy(d.stress.ptr + 6 * k0, d.deps.ptr + 6 * k0, d.volume.ptr + k0, d.eint.ptr + k0,
                                       total, n);
}

// A metal shell point takes plane stress: when the return to the yield
// surface leaves a normal stress, the update is repeated from the step's
// start with the thickness strain corrected by secant steps (the elastic
// modulus first), so that no work is done against a lagging normal stress.
void metal_plane_stress(double* strain, double* deps, double* stress, double* thick, int32_t& failed, double* hist,
                        int32_t nsv, double* rec, double volume, int32_t s) {
    constexpr int kMaxHistory = 64;
    double sig0[6], h0[kMaxHistory];
    const int32_t failed0 = failed;
    // A repeat needs the history of the step's start, so a point with no history or more than 64
    // variables keeps the result of the single update below, with its thickness unchanged.
    const bool restartable = hist != nullptr && nsv > 0 && nsv <= kMaxHistory;
    std::copy_n(stress, 6, sig0);
    if (restartable) std::copy_n(hist, nsv, h0);
    mat_metal(strain, deps, stress, failed, hist, rec, volume, nullptr, s);
    const double E = rec[1], nu = rec[2];
    // Written so that a NaN modulus or Poisson ratio also leaves here; the bounds on nu keep the
    // slope below finite and positive.
    if (!restartable || !(E > 0.0) || !(nu < 0.5) || nu <= -1.0) return;
    // Stiffness for straining in the normal direction alone: E = 200 and nu = 0.3 give 140 / 0.52,
    // about 269.
    double slope = E * (1.0 - nu) / ((1.0 + nu) * (1.0 - 2.0 * nu));
    double size = 0.0;
    for (int j = 0; j < 6; ++j) size = std::max(size, std::abs(stress[j]));
    const double tol = 1e-8 * size;
    double r = stress[2], total = 0.0;
    // A stress of all zeros, or a NaN normal stress, fails this test at once and is left as it is.
    for (int it = 0; it < 4 && std::abs(r) > tol; ++it) {
        const double step = -r / slope;
        total += step;
        // Stress, history and failure count go back to the step's start, so that a repeat neither
        // hardens the point twice nor counts its failure twice. The strain corrections are kept
        // and add up from pass to pass.
        std::copy_n(sig0, 6, stress);
        std::copy_n(h0, nsv, hist);
        failed = failed0;
        deps[2] += step;
        strain[2] += step;
        const double before = r;
        mat_metal(strain, deps, stress, failed, hist, rec, volume, nullptr, s);
        r = stress[2];
        // From r = 10 and slope 200 the step is -0.05; if r then becomes 2, the secant is -8 /
        // -0.05 = 160 and the next step -0.0125. A secant that is not positive is dropped, since
        // it would turn the correction the wrong way.
        if (r != before) {
            const double secant = (r - before) / step;
            if (secant > 0.0) slope = secant;
        }
    }
    // Only the summed corrections scale the thickness here: -0.05 and -0.0125 give a factor of
    // 0.9375.
    if (thick != nullptr) *thick *= 1.0 + total;
}

} // namespace

void init_mat_main_shell() {
    if (iglobal(w::shellt_count) > 0) init_mat_main_shell_1(1, 15);
    if (iglobal(w::shellq_count) > 0) init_mat_main_shell_1(2, 20);
}

void init_mat_main_shell_1(int32_t kind, int32_t n) {
    const int32_t count = iglobal(kind == 1 ? 3373 : 3374);
    ShellData d = shell_data(kind);
    for (int32_t s = 1; s <= count; ++s) {
        const ShellMaterial m = shell_material(d, s);
        const int32_t nsv = number_of_state_variables(std::max(m.type, 1));
        double* k = d.stiffness.ptr + 6 * int64_t{s - 1};
        const int32_t shell = d.to_shell(s);
        const int64_t k0 = int64_t{s - 1} * n;
        if ((m.type == 1 || m.type == 3 || m.type == 28) && shell_history(d, s, 1, nsv, n) == nullptr) continue;
        if (m.type == 1) {
            double o = 0.0;
            for (int32_t p = 1; p <= n; ++p)
                init_mat_elastic(m.rec, d.stress.ptr + 6 * (k0 + p - 1), d.strain.ptr + 6 * (k0 + p - 1),
                                 shell_history(d, s, p, nsv, n), o, shell, 100);
            k[0] = m.rec[196];
            k[1] = m.rec[197];
            // The step writes entries 0, 1 and 3 of the record but not this one, so the value from
            // set-up stays.
            k[2] = o;
        } else if (m.type == 3) {
            for (int32_t p = 1; p <= n; ++p)
                init_mat_metal_shell(m.rec, d.stress.ptr + 6 * (k0 + p - 1), shell_history(d, s, p, nsv, n), shell,
                                     100);
            k[0] = m.rec[196];
            k[1] = m.rec[197];
        } else if (m.type == 28) {
            for (int32_t p = 1; p <= n; ++p) init_mat_mooney_rivlin(m.rec, shell_history(d, s, p, nsv, n), 0.0, k[2]);
            k[0] = m.rec[196];
            k[1] = m.rec[197];
        }
    }
}

void mat_main_shell() {
    if (iglobal(w::shellt_count) > 0) mat_main_shell_1(1, 15);
    if (iglobal(w::shellq_count) > 0) mat_main_shell_1(2, 20);
}

void mat_main_shell_1(int32_t kind, int32_t n) {
    const int32_t count = iglobal(kind == 1 ? 3373 : 3374);
    const int32_t c = kind == 1 ? 91 : 92;
    for (int32_t s = 1; s <= count; ++s) {
        ShellData d = shell_data(kind);
        const ShellMaterial m = shell_material(d, s);
        const int32_t t = m.type;
        // Each part owns 1000 doubles, with k counting from 1. For limits 7, 8, 9, 90 and 92 a
        // zero switches the criterion off.
        auto part = [&m](int32_t k) { return db_word(ip_part_rdata, 1000 * int64_t{m.part - 1} + k); };
        if (part(7) != 0.0) geometric_strain_erosion(d.strain.ptr, d.fail.ptr, part(7), n, s, s, c, 2);
        if (part(8) != 0.0) volumetric_strain_erosion(d.strain.ptr, d.fail.ptr, part(8), n, s, s, c, 3);
        if (part(9) != 0.0) effective_plastic_strain_erosion(d.fail.ptr, t, part(9), n, s, s, c, 9);
        if (part(90) > 0.0) temperature_erosion(d.fail.ptr, t, part(90), n, s, s, c, 11);
        d = shell_data(kind);
        if (t != 4 && d.fail(s) != 1) {
            // This limit has no off value: with 0 here, the first nonzero increment removes the
            // shell.
            const double limit = part(91);
            for (int32_t p = 1; p <= n && d.fail(s) != 1; ++p) {
                const double* de = d.deps.ptr + 6 * (int64_t{s - 1} * n + p - 1);
                // NaN is tested separately because its comparison with the limit is false. One bad
                // component is enough, and the renewed view lets the point loop see the new status
                // and stop.
                for (int j = 0; j < 6; ++j)
                    if (is_nan(de[j]) || std::abs(de[j]) > limit) {
                        erode_element(s, c, 8);
                        d = shell_data(kind);
                        break;
                    }
            }
        }
        if (part(92) > 0.0) damage_erosion(d.fail.ptr, t, part(92), n, s, s, c, 12);
        d = shell_data(kind);
        const int64_t k0 = int64_t{s - 1} * n;
        // Also reached by shells that failed in earlier steps; with zero stress they stop adding
        // stress work.
        if (d.fail(s) == 1) std::fill_n(d.stress.ptr + 6 * k0, 6 * n, 0.0);
        // Rigid shells have been through the part's criteria, except the increment check, but take
        // no stress update or energy.
        if (t == 4) continue;

        // Shells of one part add to the same word, so the loop cannot be split among threads as it
        // stands.
        double& energy = db_word(ip_part_rdata, 1000 * int64_t{m.part - 1} + 12);
        // For stress going from 100 to 120 over an increment of 0.001 in volume 2, this call adds
        // 0.1 and the one after the update 0.12.
        shell_energy(d, s, n, energy);
        const int32_t nsv = number_of_state_variables(std::max(t, 1));
        // Stricter than the tests against 1 above: any nonzero status skips the material law.
        if (d.fail(s) == 0 && shell_history(d, s, 1, nsv, n) != nullptr) {
            double* k = d.stiffness.ptr + 6 * int64_t{s - 1};
            int32_t failed = 0;
            if (t == 3) {
                for (int32_t p = 1; p <= n; ++p) {
                    const int64_t q = k0 + p - 1;
                    metal_plane_stress(d.strain.ptr + 6 * q, d.deps.ptr + 6 * q, d.stress.ptr + 6 * q,
                                       d.thick.ptr + q, failed, shell_history(d, s, p, nsv, n), nsv, m.rec,
                                       d.volume.ptr[q], s);
                }
                k[0] = m.rec[196];
                k[1] = m.rec[197];
            } else if (t == 1) {
                // Handed from point to point; what they hold after the last point becomes the
                // shell's record.
                double o1 = 0.0, o2 = 0.0, o3 = 0.0;
                for (int32_t p = 1; p <= n; ++p) {
                    const int64_t q = k0 + p - 1;
                    mat_elastic(d.strain.ptr + 6 * q, d.deps.ptr + 6 * q, d.stress.ptr + 6 * q, failed,
                                shell_history(d, s, p, nsv, n), m.rec, o1, o2, o3);
                }
                k[0] = o1;
                k[1] = o2;
                k[3] = o3;
            } else if (t == 28) {
                // Starts at 1 for each shell and is shared by its points.
                double decay = 1.0;
                for (int32_t p = 1; p <= n; ++p) {
                    const int64_t q = k0 + p - 1;
                    mat_mooney_rivlin_shell(d.strain.ptr + 6 * q, d.deps.ptr + 6 * q, d.stress.ptr + 6 * q,
                                            shell_history(d, s, p, nsv, n), m.rec, d.thick.ptr[q], decay);
                }
                k[3] = decay;
            }
            // A quarter of the points, rounded down, fails the shell: 3 of 15 or 5 of 20. The
            // stress just computed still enters the second energy half and is cleared on the next
            // pass.
            if (failed >= std::max(n / 4, 1)) d.fail(s) = 1;
        }
        shell_energy(d, s, n, energy);
    }
}
