/*
 * Turns a test curve into a straight-line hardening table and interpolates in it. init_specimen_1
 * fills the record, reals and table; init_specimen_2 must follow it, since it reads the part from
 * that record. Lookups go from specimen_function, which fetches record and table from the data
 * store, through specimen_function_1 to specimen_point. Point numbers start at 1 while the arrays
 * start at 0, hence the -1 on table indices.
 */
#include "solver/geometry/specimen.h"
#include "solver/report/file_names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"

namespace {

std::FILE* g_slope = nullptr;
std::FILE* g_voce = nullptr;

constexpr double grid_step = 0.01;

double curve_at(int id, double x) {
    double r = 0.0;
    if (id > 0) load_curve(id, x, r);
    return r;
}

}  // namespace

void close_specimen_files() {
    if (g_slope) std::fclose(g_slope);
    if (g_voce) std::fclose(g_voce);
    // Nulling both handles makes a second call do nothing, so init_specimen_1 can call this before
    // it opens the files again.
    g_slope = g_voce = nullptr;
}

void init_specimen_1(const int* ci, const double* cr, int* idata, double* rdata, double* table) {
    close_specimen_files();
    g_slope = korvane::create_result_file(korvane::output_path("specimen_slope.out"), "w");
    if (g_slope) std::fputs("#.time\n#!slope\n", g_slope);
    g_voce = korvane::create_result_file(korvane::output_path("specimen_voce.out"), "w");
    if (g_voce) std::fputs("#.time\n#!sigy\n#!Q1\n#!Q2\n#!C1\n#!C2\n#!H\n", g_voce);
    if (g_slope) std::fflush(g_slope);
    if (g_voce) std::fflush(g_voce);

    const int part = part_u2i(ci[1], 0);
    const int c1id = curve_u2i(ci[2], 0), c2id = curve_u2i(ci[3], 0), c3id = curve_u2i(ci[4], 0);
    const double g = cr[0], h = cr[1], s = cr[2], a = cr[3], w = cr[4];
    const double r = cr[5] == 0.0 ? 10.0 : cr[5];
    double e1 = 0.0, c1 = 0.0, slope = h;
    if (s != 0.0) {
        bool found = false;
        for (int k = 0; k <= 99; ++k) {
            const double e = static_cast<double>(static_cast<float>(k) * 0.01f);
            const double c = curve_at(c1id, s * e);
            // The curve value over the divisor is scaled by 1 + e, as engineering stress is turned
            // into true stress; the first grid strain where this exceeds g starts the slope
            // window.
            const double t = (c / a) * (1.0 + e);
            if (t > g) {
                // With w = 0.02 and the first exceedance at e = 0.05, e1 is 0.06 and e2 is 0.07:
                // the slope is the chord over the second half of the window.
                e1 = e + w / 2.0;
                const double e2 = e1 + w / 2.0;
                c1 = curve_at(c1id, s * e1);
                const double c2 = curve_at(c1id, s * e2);
                slope = ((c2 / a) * (1.0 + e2) - (c1 / a) * (1.0 + e1)) / (e2 - e1);
                found = true;
                break;
            }
        }
        if (!found) {
            slope = h;
            e1 = 0.99;
            // The single-precision product is the one the loop uses, so this is the last point it
            // tested.
            c1 = curve_at(c1id, s * static_cast<double>(99.0f * 0.01f));
        }
    } else {
        slope = h;
        e1 = 0.0;
        c1 = c1id > 0 ? std::max(0.0, curve_max_f(c1id)) : 0.0;
    }
    for (int k = 0; k < 1000; ++k) {
        idata[k] = 0;
        rdata[k] = 0.0;
    }
    idata[0] = ci[0];
    idata[1] = part;
    idata[2] = c1id;
    idata[3] = c2id;
    idata[4] = c3id;
    idata[5] = 1;
    idata[6] = 2;
    idata[7] = specimen_points;
    rdata[0] = g;
    rdata[1] = grid_step;
    rdata[2] = g;
    rdata[4] = e1;
    rdata[5] = c1;
    rdata[8] = rdata[9] = slope;
    rdata[12] = r;
    rdata[13] = c1;
    for (int k = 1; k <= specimen_points; ++k) table[k - 1] = g + slope * (k - 1) * grid_step;
}

void init_specimen_2(int* idata, int* elements, int& count, int pass) {
    count = 0;
    const int part = idata[1];
    for (int family = 1; family <= 9; ++family)
        for (int e = 1; e <= iglobal(family); ++e) {
            if (element_pid(e, family) != part) continue;
            if (pass == 2) {
                elements[2 * count] = e;
                elements[2 * count + 1] = family;
            }
            // Both passes count alike; only pass 2 writes, and it needs room for two ints per
            // counted element.
            ++count;
        }
    idata[8] = count;
}

void specimen_point(double x, int& lower, int& upper, double& fraction) {
    // Strains outside the table are clamped to its ends.
    const double xmax = (specimen_points - 1) * grid_step;
    const double xc = std::clamp(x, 0.0, xmax);
    int i = static_cast<int>(xc / grid_step);
    // The cap at 498 keeps upper inside the table: x = 4.99 or more gives points 499 and 500 with
    // fraction about 1, while x = 0.025 gives 3 and 4 with about 0.5.
    i = std::clamp(i, 0, specimen_points - 2);
    lower = i + 1;
    upper = i + 2;
    fraction = std::clamp((xc - i * grid_step) / grid_step, 0.0, 1.0);
}

double specimen_eps(int k) { return (k - 1) * grid_step; }
double specimen_deps() { return grid_step; }

void specimen_function_1(int* idata, const double* table, double x, double& value) {
    int lo, hi;
    double f;
    specimen_point(x, lo, hi, f);
    value = (1.0 - f) * table[lo - 1] + f * table[hi - 1];
    // idata[5] keeps the highest point that has contributed; at fraction 0 the upper point has no
    // weight and is not counted.
    const int used = f != 0.0 ? hi : lo;
    if (used > idata[5]) idata[5] = used;
}

void specimen_function(double x, double& value) {
    value = 0.0;
    auto id = db_segment(ip_specimen_idata);
    auto val = db_segment(ip_specimen_val);
    if (id.size() < 1000 || val.size() < specimen_points) return;
    specimen_function_1(id.data(), val.data(), x, value);
}
