// The curve store and the paths in the data store.
#include <algorithm>
#include <cmath>
#include <string>

#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/deck/keyword.h"

namespace {

// The segment is looked up again at every call and no pointer is kept between calls, so the
// wrappers below still reach the right storage after init_load_curve_integral has resized the
// values.
const int* lc_idat() { return db_segment(ip_lc_idat).data(); }
double* lc_rdat() { return db_segment(ip_lc_rdat).data(); }
const double* lc_val() { return db_segment(ip_lc_val).data(); }

// Records that hold a whole record (ten words) in the store.
int record_capacity() {
    // The smaller of the two segments decides, because a record needs its words in both: 45
    // integer words and 30 real words hold 4 and 3 whole records, giving 3.
    const int64_t ni = db_segment(ip_lc_idat).size() / 10, nr = db_segment(ip_lc_rdat).size() / 10;
    return static_cast<int>(std::min(ni, nr));
}

// Record ids start at 1, so the 0 that curve_u2i gives for an unknown curve fails here and the
// wrappers fall back to their default result.
bool valid_record(int id) { return id >= 1 && id <= record_capacity(); }

}  // namespace

// A map entry of 0 means the user id has no record. With a nonzero keyword an unknown id is
// reported as error 10 under that keyword; keyword 0 makes this a silent query that returns 0.
int curve_u2i(int user_id, int keyword) {
    auto map = db_segment(ip_lc_u2i);
    const int largest = static_cast<int>(std::min<int64_t>(iglobal(w::largest_curve_id), map.size()));
    if (user_id >= 1 && user_id <= largest && map(user_id) != 0) return map(user_id);
    if (keyword != 0) error1(keyword, -1, -1, -1, 10, 1, user_id, 0, 0);
    return 0;
}

void load_curve(int id, double x, double& result) {
    result = 0.0;
    if (!valid_record(id)) return;
    load_curve_1(lc_idat(), lc_rdat(), lc_val(), id, x, result, 0);
}

// Differs from load_curve just in the final argument 1, which load_curve_f_of_t passes as well.
void load_curve_force(int id, double x, double& result) {
    result = 0.0;
    if (!valid_record(id)) return;
    load_curve_1(lc_idat(), lc_rdat(), lc_val(), id, x, result, 1);
}

void load_function(int id, double x, double& result, double p, double epsp, double sigy0, double temperature,
                   double dmg) {
    // These values reach the function through the shared engine variables, not through
    // load_curve's arguments, so they must be set before the evaluation.
    curve_engine_variable(engine_var_p, p);
    curve_engine_variable(engine_var_epsp, epsp);
    curve_engine_variable(engine_var_sigy0, sigy0);
    curve_engine_variable(engine_var_temperature, temperature);
    curve_engine_variable(engine_var_dmg, dmg);
    load_curve(id, x, result);
}

double curve_value(int id, double time) {
    if (!valid_record(id)) return 0.0;
    return curve_value_1(lc_idat(), lc_val(), id, time);
}

// Evaluates the curves and functions at the current time. The integral curves lie behind these
// records and are not visited.
void load_curve_f_of_t() {
    const int n = std::min(iglobal(w::curve_count) + iglobal(w::function_count), record_capacity());
    const double t = rglobal(w::time);
    for (int id = 1; id <= n; ++id) {
        const int type = lc_i(lc_idat(), id, 4);
        double v = 0.0;
        if (type == 1) {
            load_curve_1(lc_idat(), lc_rdat(), lc_val(), id, t, v, 1);
        } else if (type == 2) {
            // The engine needs the current time before the function is evaluated; the value is
            // then kept in real word 2 of the record.
            curve_engine_variable(engine_var_t, t);
            load_curve_1(lc_idat(), lc_rdat(), lc_val(), id, t, v, 1);
            lc_r(lc_rdat(), id, 2) = v;
        }
    }
}

// Each part owns 1000 words and the offsets are zero-based, so part 2 has its words 1053, 1054 and
// 1055 set. The third is reset to -1, not to zero.
void function_reset_1(double* part_rdata, int parts) {
    for (int p = 1; p <= parts; ++p) {
        part_rdata[1000 * (p - 1) + 53] = 0.0;
        part_rdata[1000 * (p - 1) + 54] = 0.0;
        part_rdata[1000 * (p - 1) + 55] = -1.0;
    }
}

void function_reset() {
    auto pr = db_segment(ip_part_rdata);
    // Counts just the parts whose 1000 words are wholly present: 2500 words with a part count of 3
    // reset 2 parts.
    const int parts = static_cast<int>(std::min<int64_t>(iglobal(w::part_count), pr.size() / 1000));
    if (parts > 0) function_reset_1(pr.data(), parts);
}

int function_type(int id) { return valid_record(id) ? lc_i(lc_idat(), id, 4) : 0; }
int lc_arg_type(int id) { return valid_record(id) ? lc_i(lc_idat(), id, 5) : 0; }
int function_diff_level(int id) { return valid_record(id) ? lc_i(lc_idat(), id, 7) : 0; }

// Clears integer word 5 of the function records (type 2), after which lc_arg_type returns 0 for
// them. Curves keep theirs.
void load_curve_output_mark() {
    const int n = std::min(iglobal(w::curve_records), record_capacity());
    auto idat = db_segment(ip_lc_idat);
    for (int id = 1; id <= n; ++id)
        if (lc_i(idat.data(), id, 4) == 2) lc_i(idat.data(), id, 5) = 0;
}

// With the cache on, just the plain curves are accepted; otherwise functions and integral curves
// count too. For 3 curves and 2 functions with integrals added, the highest valid id is 3 or 8.
bool python_curve_internal_valid(int id) {
    if (id < 1) return false;
    if (iglobal(w::curve_cache) != 0) return id <= iglobal(w::curve_count);
    return id <= iglobal(w::curve_records);
}

// Takes a user id, unlike most functions here, and returns the abscissa of the last pair. An
// unknown id or a record that is not a type 1 curve gives 1e20, which acts as no end.
double curve_end(int user_id) {
    auto map = db_segment(ip_lc_u2i);
    if (user_id < 1 || user_id > std::min<int64_t>(iglobal(w::largest_curve_id), map.size())) return 1e20;
    const int id = map(user_id);
    if (!valid_record(id) || lc_i(lc_idat(), id, 4) != 1) return 1e20;
    const int l = lc_i(lc_idat(), id, 3);
    // Pairs are numbered from 1 and stored as abscissa, ordinate: pair 5 has its abscissa at
    // val[8].
    return lc_val()[2 * l - 2];
}

// Sets integer word 6, which time_curves_step_limit requires before it lets a curve restrict the
// step.
void mark_time_curve(int id) {
    if (valid_record(id) && lc_i(lc_idat(), id, 4) == 1) lc_i(db_segment(ip_lc_idat).data(), id, 6) = 1;
}

// Limits the step by the distance to the next breakpoint and by a tenth of the segment that ends
// there, taking the smallest over the marked curves. With breakpoints 0, 1 and 3, t = 1.5 and
// reached = 0, the distance is 1.5 and the tenth is 0.2, so the limit is 0.2. Without a marked
// curve it stays 1e20.
double time_curves_step_limit(double t, double reached) {
    double limit = 1e20;
    const int n = record_capacity();
    const int* idat = lc_idat();
    const double* val = lc_val();
    const int64_t pairs = db_segment(ip_lc_val).size() / 2;
    for (int id = 1; id <= n; ++id) {
        if (lc_i(idat, id, 6) != 1 || lc_i(idat, id, 4) != 1) continue;
        const int f = lc_i(idat, id, 2), l = lc_i(idat, id, 3);
        if (f < 1 || l < f || l > pairs) continue;
        // First breakpoint ahead (the abscissae increase).
        int lo = f, hi = l + 1;
        // Bisection for the first abscissa above t + reached. A breakpoint no further than reached
        // ahead of t counts as passed, which avoids a tiny step onto it. lo ends at l + 1 when
        // none is left.
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (val[2 * mid - 2] > t + reached) hi = mid;
            else lo = mid + 1;
        }
        if (lo > l) continue;
        const double next = val[2 * lo - 2];
        limit = std::min(limit, next - t);
        // The first pair has no segment before it, so there just the distance counts.
        if (lo > f) limit = std::min(limit, 0.1 * (next - val[2 * lo - 4]));
    }
    return limit;
}

void curve_xmax_and_fval(int id, double& x, double& y) {
    x = y = 0.0;
    if (valid_record(id)) curve_xmax_and_fval_1(lc_idat(), lc_val(), id, x, y);
}
// These two give 1e20 for an invalid id, where the neighbouring queries for largest values give 0.
double curve_xmin_fmax(int id) { return valid_record(id) ? curve_xmin_fmax_1(lc_idat(), lc_val(), id) : 1e20; }
double curve_xmin_f0(int id) { return valid_record(id) ? curve_xmin_f0_1(lc_idat(), lc_val(), id) : 1e20; }
double curve_max_f(int id) {
    double r = 0.0;
    if (valid_record(id)) curve_max_f_1(lc_idat(), lc_val(), id, r);
    return r;
}
void curve_max_f_over_x(int id, double& r) {
    r = 0.0;
    if (valid_record(id)) curve_max_f_over_x_1(lc_idat(), lc_val(), id, r);
}
double curve_max_slope(int id) {
    double r = 0.0;
    if (valid_record(id)) curve_max_slope_1(lc_idat(), lc_val(), id, r);
    return r;
}
// An invalid id leaves x as the caller set it, so the caller needs a start value; load_curve_df_f
// treats slope and x the same way.
void load_curve_x_f(int id, double v, double& x) {
    if (valid_record(id)) load_curve_x_f_1(lc_idat(), lc_val(), id, v, x);
}
void load_curve_df_f(int id, double v, double& slope, double& x, double dx, int variable) {
    if (valid_record(id)) load_curve_df_f_1(lc_idat(), lc_rdat(), lc_val(), id, v, slope, x, dx, variable);
}
double integrate_curve(int id, double a, double b) {
    double r = 0.0;
    if (valid_record(id)) integrate_curve_1(lc_idat(), lc_val(), id, a, b, r);
    return r;
}
double necking_strain(int id) {
    if (!valid_record(id)) return 1e20;
    return necking_strain_1(lc_idat(), lc_rdat(), lc_val(), id);
}

// Adds one integral curve per curve behind the c + f existing records. If the records do not fit,
// it returns with the counts unchanged.
void init_load_curve_integral() {
    const int c = iglobal(w::curve_count), f = iglobal(w::function_count);
    if (c + f + c > record_capacity()) return;
    int used = 0;
    for (int n = 1; n <= c + f; ++n) used = std::max(used, lc_i(lc_idat(), n, 3));
    int need = used;
    // Each integral needs as many pairs as its source curve. Curves on pairs 1-4 and 5-7 use 7, so
    // 14 pairs or 28 words are needed.
    for (int k = 1; k <= c; ++k) need += std::max(0, lc_i(lc_idat(), k, 3) - lc_i(lc_idat(), k, 2) + 1);
    auto val = db_segment(ip_lc_val);
    if (2 * static_cast<int64_t>(need) > val.size()) db_resize(ip_lc_val, 0, 2 * static_cast<int64_t>(need) - val.size());
    // The segments are fetched after the resize, so the builder works on the enlarged storage.
    init_load_curve_integral_1(db_segment(ip_lc_idat).data(), db_segment(ip_lc_val).data(), c, f);
    iglobal(w::curve_integral_count) = c;
    iglobal(w::curve_records) = c + f + c;
}

// ---------------------------------------------------------------------------
// Paths

namespace {

inline constexpr int path_keyword = 62;
inline constexpr double end_marker = -1e20;

}  // namespace

// Counts coordinate words, not points: paths of 2 and 3 points give 15. The end marker is tested
// at the start of each triple, and counting stops once n paths are closed.
void init_curve_3d_1(int& values, int& largest_id) {
    values = 0;
    largest_id = 0;
    const int n = ip_pointer_count(path_keyword);
    auto ik = db_segment(ip_ikey.at(path_keyword));
    auto rk = db_segment(ip_rkey.at(path_keyword));
    for (int l = 1; l <= n && 3 * l <= ik.size(); ++l) largest_id = std::max(largest_id, ik(3 * (l - 1) + 1));
    int paths = 0;
    for (int64_t k = 1; k <= rk.size() && paths < n;) {
        if (rk(k) == end_marker) {
            ++paths;
            ++k;
            continue;
        }
        values += 3;
        k += 3;
    }
}

void init_curve_3d_2() {
    const int n = ip_pointer_count(path_keyword);
    auto ik = db_segment(ip_ikey.at(path_keyword));
    auto rk = db_segment(ip_rkey.at(path_keyword));
    auto rec = db_segment(ip_lc3d_idat);
    auto pts = db_segment(ip_lc3d_val);
    auto len = db_segment(ip_lc3d_length);
    auto map = db_segment(ip_lc3d_u2i);
    for (int l = 1; l <= n; ++l) {
        const int id = 3 * l <= ik.size() ? ik(3 * (l - 1) + 1) : 0;
        if (id < 1) error1(path_keyword, l, 1, 1, 10, 1, id, 0, 0);
        // Compares with the earlier paths, so a duplicate is reported at its later occurrence.
        for (int e = 1; e < l; ++e)
            if (ik(3 * (e - 1) + 1) == id) error1(path_keyword, l, 1, 1, 23, 1, id, 0, 0);
        if (10 * l <= rec.size()) rec(10 * (l - 1) + 1) = id;
        if (id <= map.size()) map(id) = l;
    }
    // The count runs on across the paths, so their points lie one after another: paths of 3 and 2
    // points get the ranges 1-3 and 4-5 in record words 2 and 3.
    int count = 0;
    int64_t k = 1;
    for (int l = 1; l <= n && 10 * l <= rec.size(); ++l) {
        rec(10 * (l - 1) + 2) = count + 1;
        while (k <= rk.size() && rk(k) != end_marker) {
            if (k + 2 > rk.size() || 3 * (count + 1) > pts.size() || count + 1 > len.size()) break;
            ++count;
            double xyz[3] = {rk(k), rk(k + 1), rk(k + 2)};
            // A point whose absolute coordinates sum to more than 1e10 marks a split, not a
            // position. It is stored untransformed, and the listing below recognises it by the
            // same bound.
            if (std::fabs(xyz[0]) + std::fabs(xyz[1]) + std::fabs(xyz[2]) <= 1e10)
                keyword::include_transform_coordinate(xyz, ik(3 * (l - 1) + 2));
            for (int c = 0; c < 3; ++c) pts(3 * (count - 1) + 1 + c) = xyz[c];
            if (count == rec(10 * (l - 1) + 2)) {
                len(count) = 0.0;
            } else {
                double s = 0.0;
                for (int c = 0; c < 3; ++c) {
                    const double d = pts(3 * (count - 1) + 1 + c) - pts(3 * (count - 2) + 1 + c);
                    s += d * d;
                }
                // Length accumulated from the start of the path: (0,0,0), (3,4,0), (3,4,12) give
                // 0, 5 and 17.
                len(count) = len(count - 1) + std::sqrt(s);
            }
            k += 3;
        }
        ++k;
        // A path without points ends one before its first point, so the listing shows 0
        // coordinates and its loop does not run.
        rec(10 * (l - 1) + 3) = count;
    }
    if (n < 1) return;
    korvane::write_iinfo("[ PATHS ]", 0, 9, 0);
    korvane::write_blank();
    for (int l = 1; l <= n && 10 * l <= rec.size(); ++l) {
        const int f = rec(10 * (l - 1) + 2), last = rec(10 * (l - 1) + 3);
        korvane::write_iinfo("  PATH ID                     ", rec(10 * (l - 1) + 1), 30, 1);
        korvane::write_iinfo("  Number of coordinates       ", last - f + 1, 30, 1);
        korvane::write_blank();
        for (int j = f; j <= last; ++j) {
            const double* p = &pts(3 * (j - 1) + 1);
            std::string line;
            if (std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]) > 1e10)
                line = "  ------------- SPLIT --------------\n";
            else
                line = korvane::fmt_e(p[0], 12, 4, 0, 1) + korvane::fmt_e(p[1], 12, 4, 0, 1) +
                       korvane::fmt_e(p[2], 12, 4, 0, 1) + "\n";
            korvane::write_rawinfo(line, static_cast<int32_t>(line.size()));
        }
        korvane::write_blank();
    }
}

// Takes the user id of the path, whereas the two functions below take its position from 1 to the
// path count. The point is the origin when there are no paths.
void path_coordinate(int user_id, double s, int mode, double* point) {
    point[0] = point[1] = point[2] = 0.0;
    const int n = std::min<int>(iglobal(w::path_count), static_cast<int>(db_segment(ip_lc3d_idat).size() / 10));
    if (n < 1) return;
    path_coordinate_1(db_segment(ip_lc3d_idat).data(), db_segment(ip_lc3d_val).data(),
                      db_segment(ip_lc3d_length).data(), n, user_id, s, mode, point);
}

void nearest_point_along_path(const double* point, int path, double* nearest, double* direction,
                              double* distance, int& pieces) {
    // A path out of range leaves pieces at 0 and the other outputs untouched, so test pieces
    // before using them.
    pieces = 0;
    if (path < 1 || path > iglobal(w::path_count)) return;
    nearest_point_along_path_1(db_segment(ip_lc3d_idat).data(), db_segment(ip_lc3d_val).data(), point, path,
                               nearest, direction, distance, pieces);
}

void distance_to_path(const double* point, int path, double* nearest, double& distance) {
    // Stays 1e20 for a path out of range, in which case nearest is not written.
    distance = 1e20;
    if (path < 1 || path > iglobal(w::path_count)) return;
    distance_to_path_1(db_segment(ip_lc3d_idat).data(), db_segment(ip_lc3d_val).data(), point, path, nearest,
                       distance);
}
