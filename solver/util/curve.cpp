/*
 * Evaluates tabulated curves by linear interpolation and passes other records to an expression
 * evaluator installed at run time. Queries, inverse lookups, integrals and a necking strain build
 * on these two ways of getting a value. The routines work on arrays given by the caller; the state
 * they share is the pair of hooks, which must be set before a function is evaluated, or its value
 * is 0. A second group finds positions and nearest points on polylines, where a point with huge
 * coordinates splits a path into pieces.
 */
#include "solver/util/curve.h"

#include <algorithm>
#include <cmath>

#include "solver/util/math.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"

namespace {

curve_function_evaluator g_evaluate = nullptr;
curve_variable_setter g_set_variable = nullptr;

double evaluate_function(int id, int cache_mode) { return g_evaluate ? g_evaluate(id, cache_mode) : 0.0; }

// Expression-engine variable k (token code 3000 + k) lives in rglobal(11228 + k).
void set_variable(int k, double v) {
    // Without a setter the value goes straight into the global word, so k = 165 lands in word
    // 11393; a k outside the array is dropped.
    if (g_set_variable)
        g_set_variable(k, v);
    else if (k >= 1 && 11228 + k <= rglobal_words)
        rglobal(11228 + k) = v;
}

inline double px(const double* val, int j) { return val[2 * j - 2]; }
inline double py(const double* val, int j) { return val[2 * j - 1]; }

// Interval (m-1, m) of a tabulated record for abscissa x.
int interval_of(const double* val, int f, int l, double x) {
    // The search starts at the second pair so that m-1 exists. An x below the table gives the
    // first interval and an x above it the last, which is what makes the interpolant extend on
    // both sides.
    for (int m = f + 1; m <= l; ++m)
        if (x <= px(val, m)) return m;
    return l;
}

// Value of the linear interpolant, extended on both sides. A record with
// fewer than two pairs gives its one ordinate (or 0) and slope 0.
double table_value(const double* val, int f, int l, double x, double* slope) {
    if (l <= f) {
        if (slope) *slope = 0.0;
        return l == f ? py(val, f) : 0.0;
    }
    const int m = interval_of(val, f, l, x);
    const double x0 = px(val, m - 1), x1 = px(val, m), y0 = py(val, m - 1), y1 = py(val, m);
    // With pairs (0,0) and (2,10), x = 3 gives t = 1.5, slope 5 and value 15. Neighbouring
    // abscissas must differ, since both divisions use their difference.
    const double t = (x - x0) / (x1 - x0);
    if (slope) *slope = (y1 - y0) / (x1 - x0);
    return (1.0 - t) * y0 + t * y1;
}

// An interval needs two pairs, so last minus first must be at least 1; the queries that test this
// return their "none" value otherwise.
bool tabulated(const int* idat, int id) {
    return lc_i(idat, id, 4) == 1 && lc_i(idat, id, 3) - lc_i(idat, id, 2) >= 1;
}

// Kinematical hardening needs an increasing curve (fatal, generic material keyword).
void report_not_monotonic() { error0(9, -1, -1, -1, 79, 1); }

}  // namespace

void curve_engine_variable(int k, double value) { set_variable(k, value); }

void set_curve_function_hooks(curve_function_evaluator evaluate, curve_variable_setter set_variable) {
    g_evaluate = evaluate;
    g_set_variable = set_variable;
}

void load_curve_1(const int* idat, double* rdat, const double* val, int id, double x, double& result,
                  int cache_mode) {
    // A table also leaves its value in field 2 and its slope in field 4 of the state record; a
    // function leaves the state record to the evaluator.
    if (lc_i(idat, id, 4) == 1) {
        double slope = 0.0;
        result = table_value(val, lc_i(idat, id, 2), lc_i(idat, id, 3), x, &slope);
        lc_r(rdat, id, 2) = result;
        lc_r(rdat, id, 4) = slope;
        return;
    }
    result = evaluate_function(id, cache_mode);
}

// Reads the pair table whatever the record type and leaves the state record alone; an empty pair
// range gives 0.
double curve_value_1(const int* idat, const double* val, int id, double time) {
    return table_value(val, lc_i(idat, id, 2), lc_i(idat, id, 3), time, nullptr);
}

void curve_xmax_and_fval_1(const int* idat, const double* val, int id, double& x, double& y) {
    x = y = 0.0;
    if (!tabulated(idat, id)) return;
    const int l = lc_i(idat, id, 3);
    x = px(val, l);
    y = py(val, l);
}

double curve_xmin_fmax_1(const int* idat, const double* val, int id) {
    if (!tabulated(idat, id)) return 1e20;
    const int f = lc_i(idat, id, 2), l = lc_i(idat, id, 3);
    int best = f;
    // The strict comparison keeps the first of several equal maxima, hence the smallest abscissa.
    for (int j = f + 1; j <= l; ++j)
        if (py(val, j) > py(val, best)) best = j;
    return px(val, best);
}

double curve_xmin_f0_1(const int* idat, const double* val, int id) {
    if (!tabulated(idat, id)) return 1e20;
    // Only stored ordinates that are exactly 0 count; a sign change between two pairs is not found
    // and gives 1e20.
    for (int j = lc_i(idat, id, 2); j <= lc_i(idat, id, 3); ++j)
        if (py(val, j) == 0.0) return px(val, j);
    return 1e20;
}

void curve_max_f_1(const int* idat, const double* val, int id, double& r) {
    // The search starts from 0, so a curve with only negative ordinates gives 0.
    r = 0.0;
    for (int j = lc_i(idat, id, 2); j <= lc_i(idat, id, 3); ++j) r = std::max(r, py(val, j));
}

void curve_max_f_over_x_1(const int* idat, const double* val, int id, double& r) {
    r = 0.0;
    for (int j = lc_i(idat, id, 2); j <= lc_i(idat, id, 3); ++j)
        if (px(val, j) != 0.0) r = std::max(r, py(val, j) / px(val, j));
}

void curve_max_slope_1(const int* idat, const double* val, int id, double& r) {
    r = 0.0;
    for (int j = lc_i(idat, id, 2); j < lc_i(idat, id, 3); ++j) {
        // Falling intervals never raise r above its start of 0, and intervals of zero width are
        // left out of the division.
        const double dx = px(val, j + 1) - px(val, j);
        if (dx != 0.0) r = std::max(r, (py(val, j + 1) - py(val, j)) / dx);
    }
}

void load_curve_min_max(const int* idat, const double* val, int id, double xa, double xb, double& fmin,
                        double& fmax) {
    // With no tested pair inside [xa, xb] the limits stay reversed (1e20 and -1e20), which tells
    // the caller that nothing was found. The interval ends are not interpolated.
    fmin = 1e20;
    fmax = -1e20;
    if (!tabulated(idat, id)) return;
    for (int j = lc_i(idat, id, 2) + 1; j <= lc_i(idat, id, 3); ++j) {
        const double x = px(val, j);
        if (x >= xa && x <= xb) {
            fmin = std::min(fmin, py(val, j));
            fmax = std::max(fmax, py(val, j));
        }
    }
}

namespace {

// Inverse lookup of a tabulated record; returns the interval slope.
double inverse_table(const double* val, int f, int l, double v, double& x) {
    // Takes the first interval whose upper ordinate reaches v, which presumes rising ordinates; a
    // v above them all extends the last interval.
    int m = l;
    for (int j = f + 1; j <= l; ++j)
        if (v <= py(val, j)) {
            m = j;
            break;
        }
    const double x0 = px(val, m - 1), x1 = px(val, m), y0 = py(val, m - 1), y1 = py(val, m);
    // A flat interval has no unique inverse, so its left end is taken instead of dividing by zero.
    if (y0 != y1) {
        const double t = (v - y0) / (y1 - y0);
        x = (1.0 - t) * x0 + t * x1;
    } else {
        x = x0;
    }
    return (y1 - y0) / (x1 - x0);
}

}  // namespace

void load_curve_x_f_1(const int* idat, const double* val, int id, double v, double& x) {
    if (!tabulated(idat, id)) return;
    inverse_table(val, lc_i(idat, id, 2), lc_i(idat, id, 3), v, x);
}

void load_curve_df_f_1(const int* idat, double* /*rdat*/, const double* val, int id, double v, double& slope,
                       double& x, double dx, int variable) {
    if (lc_i(idat, id, 4) == 1) {
        slope = 0.0;
        if (tabulated(idat, id)) slope = inverse_table(val, lc_i(idat, id, 2), lc_i(idat, id, 3), v, x);
        return;
    }
    // Each trial writes the engine variable, so after the march it still holds the last abscissa
    // tried.
    auto f = [&](double at) {
        set_variable(variable, at);
        return evaluate_function(id, 0);
    };
    double xt = x, h = f(xt), x_prev = xt, h_prev = h;
    // The value at the starting x fixes the march direction: forward if it is at or below the
    // target, else backward. The function has to rise with x for the march to arrive.
    const bool up = h <= v;
    // Relative miss of the target in the march direction.
    auto reached = [&](double hh) {
        // For v = 200 in a forward march, 199.9 counts as reached (0.0005 of the target). A target
        // of 0 uses the plain difference, as no ratio exists.
        const double d = up ? v - hh : hh - v;
        return (v == 0.0 ? d : d / v) <= 0.001;
    };
    int steps = 0;
    do {
        x_prev = xt;
        h_prev = h;
        xt = up ? xt + dx : xt - dx;
        h = f(xt);
        // Giving up reports the error and returns with slope and x as the caller passed them.
        if (++steps >= curve_march_limit && !reached(h)) {
            report_not_monotonic();
            return;
        }
    } while (!reached(h));
    slope = up ? (h - h_prev) / dx : (h_prev - h) / dx;
    // The last two trials bracket or nearly touch the target, and the line through them refines x:
    // 90 at 0.1 and 110 at 0.2 give x = 0.15 for v = 100.
    if (h != h_prev) {
        const double s = (v - h_prev) / (h - h_prev);
        x = (1.0 - s) * x_prev + s * xt;
    } else if (h != v) {
        report_not_monotonic();
    }
}

void integrate_curve_1(const int* idat, const double* val, int id, double a, double b, double& r) {
    r = 0.0;
    if (!tabulated(idat, id) || a == b) return;
    // Reversed limits integrate over the same span and change the sign.
    const double sign = a < b ? 1.0 : -1.0;
    const double lo = std::min(a, b), hi = std::max(a, b);
    const int f = lc_i(idat, id, 2), l = lc_i(idat, id, 3);
    // The interpolant is linear between the interior abscissae x_{f+1}..x_{l-1}.
    double x0 = lo, y0 = table_value(val, f, l, lo, nullptr), sum = 0.0;
    // The first and last pairs are no breakpoints because the end intervals run on beyond them.
    // For (0,0), (1,2), (2,2) from 0.5 to 3 the sum is 0.75 up to x = 1 and 4 from there on,
    // together 4.75.
    for (int j = f + 1; j <= l - 1; ++j) {
        const double xj = px(val, j);
        if (xj <= lo) continue;
        if (xj >= hi) break;
        const double yj = py(val, j);
        sum += 0.5 * (y0 + yj) * (xj - x0);
        x0 = xj;
        y0 = yj;
    }
    sum += 0.5 * (y0 + table_value(val, f, l, hi, nullptr)) * (hi - x0);
    r = sign * sum;
}

double necking_strain_1(const int* idat, double* rdat, const double* val, int id) {
    // The single-precision constants widened to double differ slightly from 0.001 and 0.0005;
    // changing them moves the sample points and the result.
    const double step = static_cast<double>(0.001f);
    const double half = static_cast<double>(0.0005f);
    double result = 1e20, eps = 0.0, b = 0.0;
    bool armed = true;
    do {
        const double a = eps;
        b = eps + step;
        double fa, fb;
        load_curve_1(idat, rdat, val, id, a, fa, 0);
        load_curve_1(idat, rdat, val, id, b, fb, 0);
        const double s = (fb - fa) / step, m = 0.5 * (fa + fb);
        // Necking starts where the slope of the stress curve falls below the stress itself. A
        // later interval with slope above stress discards the strain found and arms the search
        // again, so the last such crossing below strain 2 counts; 1e20 means none.
        if (s > m) {
            result = 1e20;
            armed = true;
        } else if (s < m && armed) {
            result = a + half;
            armed = false;
        }
        eps = b;
    } while (b < 2.0);
    return result;
}

int init_load_curve_integral_1(int* idat, double* val, int curves, int functions) {
    int used = 0;
    // New pairs go after the highest pair in use by a curve or function, so the source pairs stay
    // intact.
    for (int n = 1; n <= curves + functions; ++n) used = std::max(used, lc_i(idat, n, 3));
    for (int k = 1; k <= curves; ++k) {
        const int n = curves + functions + k;
        const int f = lc_i(idat, k, 2), l = lc_i(idat, k, 3);
        for (int fld = 1; fld <= 10; ++fld) lc_i(idat, n, fld) = 0;
        lc_i(idat, n, 2) = used + 1;
        double acc = 0.0;
        for (int j = f; j <= l; ++j) {
            // The integral starts at 0 at the first abscissa of the curve: (0,2), (1,4), (3,4)
            // become 0, 3 and 11.
            if (j > f) acc += (px(val, j) - px(val, j - 1)) * (py(val, j - 1) + py(val, j)) / 2.0;
            ++used;
            val[2 * used - 2] = px(val, j);
            val[2 * used - 1] = acc;
        }
        lc_i(idat, n, 3) = used;
        // Type 1 lets the integral be read as an ordinary table; its user id stays 0.
        lc_i(idat, n, 4) = 1;
    }
    return used;
}

// ---------------------------------------------------------------------------
// Paths

namespace {

inline const double* pt(const double* pts, int k) { return pts + 3 * (k - 1); }

bool split_point(const double* p) { return std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]) > 1e10; }

// Nearest point of segment (p0, p1) to q; returns the distance.
double segment_nearest(const double* p0, const double* p1, const double* q, double* nearest, double* dir) {
    double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    double h;
    normalize(d, h);
    const double v[3] = {q[0] - p0[0], q[1] - p0[1], q[2] - p0[2]};
    const double p = dot(d, v);
    for (int c = 0; c < 3; ++c) dir[c] = d[c];
    // A projection before the start or past the end of the segment is replaced by that end point;
    // dir keeps the segment direction in either case.
    if (p < 0.0) {
        for (int c = 0; c < 3; ++c) nearest[c] = p0[c];
        return std::sqrt(dot(v, v));
    }
    if (p > h) {
        const double w[3] = {q[0] - p1[0], q[1] - p1[1], q[2] - p1[2]};
        for (int c = 0; c < 3; ++c) nearest[c] = p1[c];
        return std::sqrt(dot(w, w));
    }
    for (int c = 0; c < 3; ++c) nearest[c] = p0[c] + p * d[c];
    // Pythagoras on the offset: length squared 25 and projection 3 give 4. The lower bound 0 keeps
    // rounding from making the root's argument negative.
    return std::sqrt(std::max(dot(v, v) - p * p, 0.0));
}

}  // namespace

void path_coordinate_1(const int* pidat, const double* pts, const double* plen, int npath, int user_id, double s,
                       int mode, double* point) {
    point[0] = point[1] = point[2] = 0.0;
    int path = 0;
    for (int l = 1; l <= npath; ++l)
        if (pidat[10 * (l - 1)] == user_id) {
            path = l;
            break;
        }
    if (path == 0) return;
    const int f = pidat[10 * (path - 1) + 1], l = pidat[10 * (path - 1) + 2];
    if (l < f) return;
    if (l == f) {
        for (int c = 0; c < 3; ++c) point[c] = pt(pts, f)[c];
        return;
    }
    // In mode 1 s is a fraction of the path length, so 0.25 on a path of length 8 becomes 2.
    if (mode == 1) s *= plen[l - 1];
    // An s past the end keeps the last segment, a negative s takes the first, and both are
    // extrapolated.
    int k = l;
    for (int j = f + 1; j <= l; ++j)
        if (s < plen[j - 1]) {
            k = j;
            break;
        }
    // Coinciding points give a segment of zero length; t = 0 then returns its start.
    const double den = plen[k - 1] - plen[k - 2];
    const double t = den != 0.0 ? (s - plen[k - 2]) / den : 0.0;
    for (int c = 0; c < 3; ++c) point[c] = (1.0 - t) * pt(pts, k - 1)[c] + t * pt(pts, k)[c];
}

void nearest_point_along_path_1(const int* pidat, const double* pts, const double* point, int path,
                                double* nearest, double* direction, double* distance, int& pieces) {
    const int f = pidat[10 * (path - 1) + 1], l = pidat[10 * (path - 1) + 2];
    pieces = 1;
    distance[0] = 1e20;
    for (int j = f; j < l; ++j) {
        // The segment into a separator is skipped and the segment out of it opens the next piece,
        // so A, B, separator, C, D gives two pieces. Two separators in a row open just one. The
        // output arrays need room for each piece.
        if (split_point(pt(pts, j + 1))) continue;
        if (split_point(pt(pts, j))) {
            ++pieces;
            distance[pieces - 1] = 1e20;
            continue;
        }
        double nr[3], dr[3];
        const double d = segment_nearest(pt(pts, j), pt(pts, j + 1), point, nr, dr);
        if (d < distance[pieces - 1]) {
            distance[pieces - 1] = d;
            for (int c = 0; c < 3; ++c) {
                nearest[3 * (pieces - 1) + c] = nr[c];
                direction[3 * (pieces - 1) + c] = dr[c];
            }
        }
    }
}

void distance_to_path_1(const int* pidat, const double* pts, const double* point, int path, double* nearest,
                        double& distance) {
    const int f = pidat[10 * (path - 1) + 1], l = pidat[10 * (path - 1) + 2];
    // If no segment qualifies, the distance stays 1e20 and nearest is not written.
    distance = 1e20;
    for (int j = f; j < l; ++j) {
        if (split_point(pt(pts, j)) || split_point(pt(pts, j + 1))) continue;
        double nr[3], dr[3];
        const double d = segment_nearest(pt(pts, j), pt(pts, j + 1), point, nr, dr);
        if (d < distance) {
            distance = d;
            for (int c = 0; c < 3; ++c) nearest[c] = nr[c];
        }
    }
}
