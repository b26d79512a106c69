// Curve and function input: records, id map, checks, echo, output files,
// sampling of functions into tables.
#include <algorithm>
#include "solver/report/file_names.h"
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/report/ascii_output.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/util/curve.h"
#include "solver/util/curve_input.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/deck/keyword.h"
#include "solver/expr/parser.h"

namespace {

// Closes the run of reals of one curve in the keyword store; it is compared exactly, so it cannot
// serve as an abscissa.
constexpr double end_marker = -1e20;

// The store's own width of a command is used when it is positive, else the fallback. The width
// sets the stride between commands, so a wrong one shifts each field after the first command.
int int_width(int keyword, int fallback) {
    const int w = static_cast<int>(ip_pointer(keyword, 2));
    return w > 0 ? w : fallback;
}
int real_width(int keyword, int fallback) {
    const int w = static_cast<int>(ip_pointer(keyword, 3));
    return w > 0 ? w : fallback;
}

int curve_int(int k, int f) {
    auto v = db_segment(ip_ikey.at(curve_keyword));
    // Positions are 1-based: command 3 of width 5 has its field 2 at position 12. A position past
    // the end of the segment reads as 0, the same as a field left out.
    const int64_t p = static_cast<int64_t>(k - 1) * int_width(curve_keyword, 5) + f;
    return p <= v.size() ? v(p) : 0;
}
int function_int(int i, int f) {
    auto v = db_segment(ip_ikey.at(function_keyword));
    const int64_t p = static_cast<int64_t>(i - 1) * int_width(function_keyword, 7) + f;
    return p <= v.size() ? v(p) : 0;
}
double function_real(int i, int f) {
    auto v = db_segment(ip_rkey.at(function_keyword));
    const int64_t p = static_cast<int64_t>(i - 1) * real_width(function_keyword, 102) + f;
    return p <= v.size() ? v(p) : 0.0;
}
std::string command_text(int keyword, int k, int width, int first, int count) {
    auto v = db_segment(ip_ckey.at(keyword));
    std::string s;
    for (int c = 0; c < count; ++c) {
        const int64_t p = static_cast<int64_t>(k - 1) * width + first + c;
        // Null characters and positions past the store become blanks, so the result has exactly
        // count characters and callers may index it up to that length.
        s += p <= v.size() && v(p) != '\0' ? v(p) : ' ';
    }
    return s;
}
std::string trimmed(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Ids from the base up to 10000000 above it count as generated and get no echo or output file. A
// base of 0 turns the test off.
bool generated_id(int id) { return id >= iglobal(w::generated_id_base) && iglobal(w::generated_id_base) > 0 && id <= iglobal(w::generated_id_base) + 10000000; }

// The segment is fetched anew at each call, so no view of the records is kept here while the store
// is resized.
int& rec(int n, int f) { return db_segment(ip_lc_idat)(10 * (n - 1) + f); }

// The file name with the id written over the zeros from the right.
std::string out_name(const char* base, int id) {
    std::string name = base;  // "curve_000000.out"
    const std::string digits = std::to_string(id);
    const size_t dot = name.find(".out");
    // Digits replace the characters before the dot from the right, so id 42 gives
    // curve_000042.out.
    for (size_t k = 0; k < digits.size() && k < dot; ++k) name[dot - 1 - k] = digits[digits.size() - 1 - k];
    return db_output_folder() + name;
}

std::FILE* open_series(const std::string& path, const char* abscissa, int xq, const std::string& title,
                       const char* untitled, int yq) {
    std::FILE* f = korvane::create_result_file(path.c_str(), "w");
    // The caller gets null when the file cannot be created and has to test for it; otherwise the
    // file is open after its header lines and the caller closes it.
    if (!f) return nullptr;
    std::fprintf(f, "%s\n#\n", korvane::unit_system_line().c_str());
    std::fprintf(f, "%s\n", korvane::ascii_header_line(abscissa, xq, 120).c_str());
    std::string t = trimmed(title);
    // An empty title or the placeholder "-no title-" gives the caller's default heading; a real
    // title is cut to 160 characters.
    const std::string head = t.empty() || t == "-no title-" ? std::string(untitled) : "#!" + t.substr(0, 160) + "*";
    std::fprintf(f, "%s\n", korvane::ascii_header_line(head, yq, 120).c_str());
    return f;
}

std::string pair_line(double x, double y) { return korvane::fmt_e(x, 15, 6, 0, 1) + korvane::fmt_e(y, 15, 6, 0, 1); }

}  // namespace

void check_discretize(int type, int arg_type, int abscissa, int& mode, int& points, double& a, double& b,
                      int& growing) {
    // Mode 0 means that the function is not sampled, mode 1 samples over its argument, and mode 2
    // samples over time, which sample_function has to set globally.
    mode = 0;
    points = 0;
    a = b = 0.0;
    growing = 0;
    if (arg_type == 1) {
        mode = 1, points = 200, a = 0, b = 10;
    } else if (arg_type == 2) {
        // This range is sampled far more densely and sets growing, which lets the thinning in
        // sample_function tolerate larger deviations towards the upper end.
        mode = 1, points = 100000, a = 0, b = 100000, growing = 1;
    } else if (arg_type == 3) {
        mode = 1, points = 200;
        if (iglobal(w::unit_system) == 4)
            a = -459, b = 4040;
        else
            a = 0, b = 2500;
    } else if (arg_type == 0 && type == 1 && abscissa == 3 && rglobal(w::end_time) > 0) {
        // A function of time becomes a table only if its abscissa is declared as time and the run
        // has a positive end time; otherwise there is no range to sample.
        mode = 2, points = 1000, a = 0, b = rglobal(w::end_time);
    } else if (arg_type == 0 && type == 0) {
        // A type 0 function takes two points. The upper end is at least 1, so the two abscissas
        // differ even when the end time is 0.
        mode = 1, points = 2, a = 0, b = std::max(rglobal(w::end_time), 1.0);
    }
}

void sample_function(int id, int mode, int arg_type, int points, double a, double b, int growing,
                     std::vector<double>& xs, std::vector<double>& ys) {
    const int n = points;
    auto eval = [&](double x) {
        // The expression reads its argument from engine variables and not from x, so the variable
        // that matches the mode or argument type must be set before each evaluation.
        if (mode == 2) {
            rglobal(w::time) = x;
            curve_engine_variable(engine_var_t, x);
        } else if (arg_type == 1) {
            curve_engine_variable(engine_var_epsp, x);
        } else if (arg_type == 2) {
            curve_engine_variable(engine_var_rate, x);
        } else if (arg_type == 3) {
            curve_engine_variable(engine_var_temperature, x);
        }
        double v = 0.0;
        load_curve_force(id, x, v);
        return v;
    };
    std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n)), c(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        // The trial samples are spaced (b - a) / n and stop one step short of b: 200 points over 0
        // to 10 end at 9.95. They only serve to measure curvature; the final points are computed
        // below.
        x[k] = a + k * (b - a) / n;
        y[k] = eval(x[k]);
    }
    // Density of points from the second differences.
    double cbar = 0.0, cmax = 0.0;
    if (n > 2) {
        // The second difference measures how sharply the function bends at a point; the tiny
        // addend keeps the density above zero for a straight line, because the march divides by
        // it.
        for (int k = 1; k < n - 1; ++k) c[k] = std::fabs(y[k - 1] - 2 * y[k] + y[k + 1]) + 1e-30;
        // The ends have no second difference. The first point gets ten times its neighbour's
        // value, which draws points towards a; the last copies its neighbour.
        c[0] = 10 * c[1];
        c[n - 1] = c[n - 2];
        double sum = 0.0;
        for (double v : c) {
            sum += v;
            cmax = std::max(cmax, v);
        }
        // Limiting the density to between 0.2 and 100 times its mean stops one kink from taking
        // nearly all the points and flat stretches from getting almost none. The mean is taken
        // again afterwards, as the limits change it.
        for (double& v : c) v = std::clamp(v, 0.2 * sum / n, 100 * sum / n);
        for (double v : c) cbar += v;
        cbar /= n;
    }
    auto dens = [&](double s) {
        // Maps s in 0..1 to the density array: with n = 200, s = 0.5 gives f = 101 and reads
        // c[100]. At s = 1 the index is held at n - 1 and t becomes 2, which still gives the end
        // value because the last two entries are equal.
        const double f = 1 + n * s;
        int i = std::min(static_cast<int>(f), n - 1);
        i = std::max(i, 1);
        const double t = f - i;
        return (1 - t) * c[i - 1] + t * c[std::min(i, n - 1)];
    };
    // Too few points or a mean that is not finite, as after a function value that is not finite,
    // falls back to even spacing.
    bool uniform = !(n > 2 && cbar < cmax && std::isfinite(cbar) && std::isfinite(cmax));
    if (!uniform) {
        double g = 1.0;
        std::vector<double> grid(static_cast<size_t>(n));
        // Searches for the factor g with which n - 1 steps of the march end close to s = 1. Each
        // try rebuilds the grid from a with the current g.
        for (int m = 1;; ++m) {
            grid[0] = a;
            double s = 0.0;
            int k = 1;
            bool over = false;
            for (; k < n; ++k) {
                // The step is inversely proportional to the density. A first step from the density
                // at s predicts the end s1, and the real step uses the mean of the densities at
                // both ends.
                const double s1 = s + (cbar / dens(s)) * g / (n - 1);
                s = s + (cbar / ((dens(s) + dens(std::min(s1, 1.0))) / 2)) * g / (n - 1);
                // Passing 1 before the last point means that the steps are too long; passing it on
                // the last point is accepted, since the abscissa is cut to b.
                if (s > 1.0 && k < n - 1) {
                    over = true;
                    break;
                }
                grid[k] = std::min(a + s * (b - a), b);
            }
            // A search that does not settle ends after 500 corrections and goes on with the grid
            // it has.
            if (m > 500) break;
            // Limits each correction: d is about 0.903 on the first try and 0.971 on try 500, so g
            // shrinks or grows by roughly a tenth at most, and by less as the tries go on. This
            // damps swings between too long and too short.
            const double d = static_cast<double>(0.9f + 0.1f * std::sqrt(static_cast<float>(m) / 1000.0f));
            if (over) {
                g *= std::max(static_cast<double>(k + 1) / n, d);
                continue;
            }
            if (s < 0.999) {
                g /= std::max(s, d);
                continue;
            }
            break;
        }
        x = grid;
    } else {
        // Even spacing that includes both ends: the last quotient is exactly 1, and two points
        // give a and b. The divisor is at least 1, so a single point does not divide by zero.
        for (int k = 0; k < n; ++k)
            x[k] = a + static_cast<double>(static_cast<float>(k) / static_cast<float>(std::max(n - 1, 1))) * (b - a);
    }
    double ymin = 1e300, ymax = -1e300;
    for (int k = 0; k < n; ++k) {
        // The function is evaluated again at the final abscissas, as the trial values belong to
        // other points.
        y[k] = eval(x[k]);
        ymin = std::min(ymin, y[k]);
        ymax = std::max(ymax, y[k]);
    }
    // Sampling over time leaves the global time at the last abscissa, so it is put back to 0 along
    // with the engine variable before the set-up goes on.
    if (mode == 2) {
        rglobal(w::time) = 0.0;
        curve_engine_variable(engine_var_t, 0.0);
    }
    std::vector<char> drop(static_cast<size_t>(n), 0);
    if (n > 3) {
        // The tolerance for thinning is one percent of the value range divided by the number of
        // points: a range of 100 over 200 points allows 0.005.
        const double e = 0.01 * (ymax - ymin) / n;
        int i = 0;
        // From the anchor i a chord is drawn to an ever later point j. While the points between
        // stay within the tolerance, the point before j is dropped; the first j that fails becomes
        // the next anchor, and the point before it is kept.
        while (i < n - 3) {
            int j = i + 2;
            int last = j;
            for (;; ++j) {
                double dev = 0.0;
                for (int p = i + 1; p < j; ++p) {
                    const double line = y[i] + (y[j] - y[i]) * (x[p] - x[i]) / (x[j] - x[i]);
                    dev = std::max(dev, std::fabs(y[p] - line));
                }
                // For a growing range the tolerance rises in proportion to the index and reaches
                // 1000 times e at the last point.
                const double allowed = growing ? e * 1000.0 * (j + 1) / n : e;
                last = j;
                // The strict test matters for a constant function: its tolerance is 0, so no point
                // is dropped although the chord goes on to the end.
                if (dev < allowed) drop[j - 1] = 1;
                if (!(dev <= allowed && j < n - 1)) break;
            }
            i = std::max(last, i + 1);
        }
    }
    xs.clear();
    ys.clear();
    for (int k = 0; k < n; ++k) {
        // Both ends stay whatever the thinning decided, so the table keeps covering the sampled
        // range.
        if (drop[k] && k != 0 && k != n - 1) continue;
        // The lookup divides by the difference of neighbouring abscissas, so a repeated one, for
        // example where the grid was cut to b, must not get into the table.
        if (!xs.empty() && !(x[k] > xs.back())) continue;  // abscissae strictly increase
        xs.push_back(x[k]);
        ys.push_back(y[k]);
    }
}

void init_load_curve_1(int& pair_capacity) {
    const int c = ip_pointer_count(curve_keyword), f = ip_pointer_count(function_keyword);
    int largest = 0;
    for (int k = 1; k <= c; ++k) largest = std::max(largest, curve_int(k, 1));
    for (int i = 1; i <= f; ++i) largest = std::max(largest, function_int(i, 1));
    iglobal(w::largest_curve_id) = largest;
    auto rk = db_segment(ip_rkey.at(curve_keyword));
    int64_t values = 0;
    int curves = 0;
    for (int64_t p = 1; p <= rk.size() && curves < c;) {
        // The reals of a curve are two scale factors, then pairs, then the end marker.
        // init_load_curve_2 walks the same layout, so both loops must change together.
        p += 2;  // scale factors
        while (p <= rk.size() && rk(p) != end_marker) {
            values += 2;
            p += 2;
        }
        ++p;
        ++curves;
    }
    // Three curve pairs and one function give 3 + 200000. The allowance per function exceeds the
    // largest number of points that check_discretize asks for, 100000.
    pair_capacity = static_cast<int>(values / 2 + 200000LL * f);
}

void init_load_curve_2() {
    const int c = ip_pointer_count(curve_keyword), f = ip_pointer_count(function_keyword);
    // Maps a user id to its record number and needs a word for each id up to the largest one;
    // init_load_curve provides the room beforehand.
    auto map = db_segment(ip_lc_u2i);
    for (int k = 1; k <= c; ++k) {
        const int id = curve_int(k, 1);
        if (id < 1) error1(curve_keyword, k, 1, 1, 10, 1, id, 0, 0);
        for (int fld = 1; fld <= 10; ++fld) rec(k, fld) = 0;
        rec(k, 1) = id;
        rec(k, 4) = 1;
        // Type 1 marks a table; fields 8 and 9 keep the quantities of abscissa and ordinate for
        // the echo and the file headers.
        rec(k, 8) = curve_int(k, 2);
        rec(k, 9) = curve_int(k, 3);
        if (id <= map.size()) map(id) = k;
    }
    for (int i = 1; i <= f; ++i) {
        // Function records follow the curve records: with three curves, function 2 is record 5.
        // The rest of the set-up relies on this offset.
        const int n = c + i, id = function_int(i, 1);
        if (id < 1) error1(function_keyword, i, 1, 1, 143, 1, id, 0, 0);
        for (int fld = 1; fld <= 10; ++fld) rec(n, fld) = 0;
        rec(n, 1) = id;
        if (id <= map.size()) map(id) = n;
        // The text of a function command is 320 characters long: the title in 1 to 160 and the
        // expression in 161 to 320.
        const std::string expr = command_text(function_keyword, i, 320, 161, 160);
        auto ex = db_segment(ip_lc_expression);
        for (int ch = 0; ch < 160; ++ch)
            if (160 * static_cast<int64_t>(n - 1) + ch + 1 <= ex.size()) ex(160 * (n - 1) + ch + 1) = expr[ch];
    }
    // Output suppression by OUTPUT_USER: ids from position 2 in steps of two.
    {
        auto ou = db_segment(ip_ikey.at(output_user_keyword));
        const int commands = ip_pointer_count(output_user_keyword);
        int64_t p = 2;
        for (int cmd = 0; cmd < commands && p <= ou.size(); ++cmd) {
            // A value below 1 ends the id list of one command, and the step of two after the loop
            // leads to the first id of the next. An id without a record is ignored.
            for (; p <= ou.size() && ou(p) >= 1; p += 2) {
                const int uid = ou(p);
                if (uid <= map.size() && map(uid) > 0) rec(map(uid), 10) = 1;
            }
            p += 2;
        }
    }
    // Duplicate ids: both commands reported, the run stops after the second.
    for (int a = 1; a <= c + f; ++a)
        for (int b = a + 1; b <= c + f; ++b)
            if (rec(a, 1) == rec(b, 1)) {
                // Turns a record number back into keyword and command number, so that the message
                // points at a curve or at a function.
                auto report = [&](int r, int stop) {
                    if (r <= c)
                        error1(curve_keyword, r, 1, 1, 23, stop, rec(r, 1), 0, 0);
                    else
                        error1(function_keyword, r - c, 1, 1, 23, stop, rec(r, 1), 0, 0);
                };
                report(a, 0);
                report(b, 1);
            }
    // Curve pairs.
    auto rk = db_segment(ip_rkey.at(curve_keyword));
    auto val = db_segment(ip_lc_val);
    // The pair counter runs on from the curves into the sampled functions below, so the pairs lie
    // in the table in record order.
    int pairs = 0;
    int64_t p = 1;
    for (int k = 1; k <= c; ++k) {
        // A scale factor that is missing or 0 counts as 1.
        double sx = p <= rk.size() ? rk(p) : 1.0, sy = p + 1 <= rk.size() ? rk(p + 1) : 1.0;
        if (sx == 0.0) sx = 1.0;
        if (sy == 0.0) sy = 1.0;
        p += 2;
        rec(k, 2) = pairs + 1;
        // Holds the unscaled abscissa of the point before, with the end marker for none. The order
        // is tested after scaling: with a scale of -1 the entries 0, -1, -2 pass and are stored as
        // 0, 1, 2. Equal abscissas fail.
        double prev = end_marker;
        int line = 2;
        while (p <= rk.size() && rk(p) != end_marker) {
            const double x = rk(p), y = p + 1 <= rk.size() ? rk(p + 1) : 0.0;
            // The first point has none before it (a negative abscissa scale
            // takes decreasing abscissas).
            if (prev != end_marker && !(sx * x > sx * prev)) {
              // The message names the point; its detail the one before it
              // and a negative scale, either of which may be the fault.
              korvane::error_code(curve_keyword, k, line - 1, 1);
              // error_code selects a position in the command, and get_file_and_line then yields
              // its file, line and field; the order of the two calls matters.
              char file[101] = {};
              int32_t at = 0, field = 0;
              ::get_file_and_line(curve_keyword, file, at, field);
              std::string detail = "x = " + korvane::info_real_text(x) + " after x = " +
                                   korvane::info_real_text(prev) + " at line " + std::to_string(at) + ",1";
              if (sx < 0.0) {
                korvane::error_code(curve_keyword, k, 1, 2);
                ::get_file_and_line(curve_keyword, file, at, field);
                detail += "; abscissa scale " + korvane::info_real_text(sx) + " at line " + std::to_string(at) + ",2";
              }
              korvane::error_detail(detail);
              error0(curve_keyword, k, line, 1, 24, 1);
            }
            // init_load_curve_1 counted the room over the same reals; the test keeps writes inside
            // the segment.
            if (2 * static_cast<int64_t>(pairs + 1) > val.size()) break;
            ++pairs;
            val(2 * pairs - 1) = sx * x;
            val(2 * pairs) = sy * y;
            prev = x;
            p += 2;
            ++line;
        }
        // Steps over the end marker to the scale factors of the next curve.
        ++p;
        rec(k, 3) = pairs;
        // Interpolation needs an interval, so a curve with fewer than two pairs is an error.
        if (rec(k, 3) - rec(k, 2) + 1 < 2) error0(curve_keyword, k, 1, 1, 100, 1);
    }
    // Curve echo and files.
    bool any = false;
    for (int k = 1; k <= c; ++k) any = any || !generated_id(rec(k, 1));
    if (any) {
        korvane::write_iinfo("[ CURVES ]", 0, 10, 0);
        korvane::write_blank();
    }
    for (int k = 1; k <= c; ++k) {
        // A concealed curve gets its no-output flag before generated ids are skipped, so the flag
        // is set for those as well.
        if (conceal_flag(curve_keyword, k) == 1) rec(k, 10) = 1;
        if (generated_id(rec(k, 1))) continue;
        std::string title;
        int nonblank = 0;
        korvane::set_title(command_text(curve_keyword, k, 161, 1, 160), title, nonblank, 160);
        korvane::write_iinfo("  CURVE ID                    ", rec(k, 1), 30, 1);
        korvane::write_cinfo("  TITLE                       ", trimmed(title), 30, 160);
        korvane::write_cinfo("  Abscissa units              ", quantity_name(rec(k, 8)), 30, 20);
        korvane::write_cinfo("  Oridinate units             ", quantity_name(rec(k, 9)), 30, 20);
        korvane::write_iinfo("  Number of data pairs        ", rec(k, 3) - rec(k, 2) + 1, 30, 1);
        korvane::write_blank();
        // The file is written only along with the run report and only if neither concealment nor
        // the output list has set field 10.
        if (iglobal(w::run_report) != 1 || rec(k, 10) != 0) continue;
        std::FILE* out = open_series(out_name("curve_000000.out", rec(k, 1)), "#.x*", rec(k, 8), title,
                                     "#!Curve value*", rec(k, 9));
        if (!out) continue;
        std::fputs("#\n#--------------|--------------|\n#       x      |       y      |\n#--------------|--------------|\n",
                   out);
        for (int j = rec(k, 2); j <= rec(k, 3); ++j)
            std::fprintf(out, "%s\n", pair_line(val(2 * j - 1), val(2 * j)).c_str());
        std::fclose(out);
    }
    // Functions: compile, classify, sample.
    if (f > 0) function_store_resize(c + f);
    std::vector<int> cls(static_cast<size_t>(f) + 1, 0);
    for (int i = 1; i <= f; ++i) {
        const int n = c + i;
        rec(n, 7) = function_int(i, 2);
        error_code(function_keyword, i, -1, -1);
        std::string text = command_text(function_keyword, i, 320, 161, 160);
        int t = 0;
        int32_t flags[10];
        // The length runs to the last character that is not blank and is 1 for a blank expression.
        const int len = static_cast<int>(trimmed(text).empty() ? 1 : text.find_last_not_of(' ') + 1);
        // Compiles the expression into record n and returns the type t and the ten argument flags,
        // from which the code below decides whether the function can become a table.
        init_function_stack(n, text.data(), 1, len, t, flags, 1, function_int(i, 7), 0, 160);
        int set = 0, pos = 0;
        for (int q = 0; q < 10; ++q)
            if (flags[q] != 0) {
                ++set;
                pos = q + 1;
            }
        // Exactly one flag gives the argument type as its position: only the second flag set gives
        // 2, which sampling treats as the rate. None or several give 0.
        rec(n, 5) = set == 1 ? pos : 0;
        const int x = function_int(i, 3);
        const int at = rec(n, 5);
        // Outside argument types 1 to 3, type 1 survives only for a function of time with a
        // positive end time, which is the case that check_discretize can sample. Otherwise it is
        // raised to 2, meaning evaluation by the expression; a higher type is kept.
        if (at != 1 && at != 2 && at != 3 && (t >= 2 || (t == 1 && !(x == 3 && rglobal(w::end_time) > 0)))) t = std::max(t, 2);
        cls[static_cast<size_t>(i)] = t;
        rec(n, 4) = t;
    }
    // All the functions are compiled by now, so the rounds can evaluate them in record order; the
    // values themselves are dropped.
    for (int pass = 0; pass < 10; ++pass)
        for (int i = 1; i <= f; ++i) {
            double v;
            load_curve_force(c + i, 0.0, v);
        }
    bool anyf = false;
    for (int i = 1; i <= f; ++i) anyf = anyf || !generated_id(rec(c + i, 1));
    if (anyf) {
        korvane::write_iinfo("[ ANALYTICALLY DEFINED FUNCTIONS ]", 0, 34, 0);
        korvane::write_blank();
    }
    for (int i = 1; i <= f; ++i) {
        const int n = c + i;
        if (conceal_flag(function_keyword, i) == 1) rec(n, 10) = 1;
        int x = function_int(i, 3);
        const int y = function_int(i, 4);
        // Abscissa quantity 28 is handled like none given, in the unit check as well as in the
        // conversion.
        if (x == 28) x = 0;
        // A unit system without any quantity for abscissa or ordinate leaves nothing to convert
        // by, so it is reported.
        if (function_int(i, 5) != 0 && x == 0 && y == 0) error0(function_keyword, i, 1, 1, 195, 1);
        std::string title;
        int nonblank = 0;
        korvane::set_title(command_text(function_keyword, i, 320, 1, 160), title, nonblank, 160);
        auto rd = db_segment(ip_lc_rdat);
        const int system = function_int(i, 5);
        // Fields 2 and 4 are those in which load_curve_1 keeps value and slope; both are converted
        // as the ordinate quantity.
        rd(10 * (n - 1) + 2) = keyword::convert_between_unit_systems(function_real(i, 1), y, system);
        rd(10 * (n - 1) + 4) = keyword::convert_between_unit_systems(function_real(i, 2), y, system);
        const bool shown = !generated_id(rec(n, 1));
        const int t = cls[static_cast<size_t>(i)];
        if (shown) {
            korvane::write_iinfo("  FUNCTION ID                 ", rec(n, 1), 30, 1);
            korvane::write_cinfo("  TITLE                       ", trimmed(title), 30, 160);
            korvane::write_cinfo("  Type                        ", t == 3 ? "field" : "scalar", 30, 6);
        }
        int mode, points, growing;
        double a, b;
        const int at = rec(n, 5), d = rec(n, 7);
        check_discretize(t, at, x, mode, points, a, b, growing);
        const std::string expr = trimmed(command_text(function_keyword, i, 320, 161, 160));
        if (mode == 0) {
            // A function that is not sampled stays with its expression, as type 2 at least. Its
            // range is empty, since last is first minus 1, so its pair count is 0 and the next
            // record starts at the same pair.
            rec(n, 4) = d != 0 ? 2 : std::max(t, 2);
            rec(n, 2) = pairs + 1;
            rec(n, 3) = pairs;
            rec(n, 5) = 0;
            if (shown && rec(n, 10) == 0) {
                korvane::write_cinfo("  Expression                  ", expr, 30, 160);
                korvane::write_blank();
                if (rec(n, 4) == 2 && iglobal(w::run_report) == 1) {
                    // Writes the header only. load_curve_ascii_out adds a row per call later and
                    // needs this file to exist.
                    std::FILE* out = open_series(out_name("function_000000.out", rec(n, 1)), "#.Time*", 3, title,
                                                 "#!Function value*", y);
                    if (out) std::fclose(out);
                }
            }
            continue;
        }
        std::vector<double> xs, ys;
        // The samples come from the expression: the record has no pairs yet,
        // and a record marked as a table would interpolate none.
        rec(n, 4) = 2;
        sample_function(n, mode, at, points, a, b, growing, xs, ys);
        // Sampling makes a table only of types 0 and 1 with a zero in field 7. Otherwise the
        // record keeps being evaluated by its expression, although its samples are stored as
        // pairs.
        rec(n, 4) = (t == 0) ? (d == 0 ? 1 : 2) : (d != 0 ? 2 : std::max(t, 1));
        rec(n, 2) = pairs + 1;
        std::FILE* out = nullptr;
        if (shown && rec(n, 10) == 0 && iglobal(w::run_report) == 1)
            out = open_series(out_name("function_000000.out", rec(n, 1)), "#.x*", x, title, "#!Function value*", y);
        // A function without a single argument type is echoed as a list of its pairs, the others
        // by their expression further down.
        if (shown && at == 0) {
            korvane::write_blank();
            korvane::write_rawinfo("  x           y\n", 16);
        }
        auto v = db_segment(ip_lc_val);
        // The conversion comes after sampling, because the expression takes and returns numbers in
        // the function's own unit system.
        for (auto& xv : xs) xv = keyword::convert_between_unit_systems(xv, x, function_int(i, 5));
        for (auto& yv : ys) yv = keyword::convert_between_unit_systems(yv, y, function_int(i, 5));
        // Samples beyond the end of the pair table are neither stored nor written.
        for (size_t k = 0; k < xs.size() && 2 * static_cast<int64_t>(pairs + 1) <= v.size(); ++k) {
            ++pairs;
            v(2 * pairs - 1) = xs[k];
            v(2 * pairs) = ys[k];
            if (out) std::fprintf(out, "%s\n", pair_line(xs[k], ys[k]).c_str());
            if (shown && at == 0) {
                const std::string l = korvane::fmt_e(xs[k], 12, 4, 0, 1) + korvane::fmt_e(ys[k], 12, 4, 0, 1) + "\n";
                korvane::write_rawinfo(l, static_cast<int32_t>(l.size()));
            }
        }
        rec(n, 3) = pairs;
        if (out) std::fclose(out);
        if (shown && rec(n, 10) == 0) {
            if (at == 0) {
                korvane::write_blank();
            } else {
                korvane::write_cinfo("  Expression                  ", expr, 30, 160);
                korvane::write_blank();
            }
        }
    }
}

void init_load_curve() {
    const int c = ip_pointer_count(curve_keyword), f = ip_pointer_count(function_keyword);
    iglobal(w::curve_count) = c;
    iglobal(w::function_count) = f;
    // The counts are set even when both are 0, so later readers find valid numbers; nothing is
    // allocated then.
    if (c + f < 1) return;
    // Set before the records are read, because a base of 0 would make generated_id false for each
    // id.
    if (iglobal(w::generated_id_base) == 0) iglobal(w::generated_id_base) = 10000000;
    int capacity = 0;
    init_load_curve_1(capacity);
    // Segments are only enlarged, by the missing amount; one that is already big enough is left as
    // it is.
    auto grow = [](auto slot, int64_t want) {
        const int64_t have = db_segment(slot).size();
        if (want > have) db_resize(slot, 0, want - have);
    };
    // Ten words per record for curves, functions and one integral curve per curve: three curves
    // and two functions need 80 words, that is 8 records.
    grow(ip_lc_idat, 20LL * c + 10LL * f);
    grow(ip_lc_rdat, 20LL * c + 10LL * f);
    grow(ip_lc_u2i, std::max(iglobal(w::largest_curve_id), 1));
    grow(ip_lc_val, 2LL * capacity);
    grow(ip_lc_expression, 160LL * (c + f));
    // Filling must follow the sizing above, and the integrals come last because they are built
    // from the stored curve pairs.
    init_load_curve_2();
    init_load_curve_integral();
}

std::string quantity_name(int q) {
    static const char* const names[] = {"",        "mass",        "length",       "time",  "density",
                                        "stress",  "energy",      "velocity",     "temperature",
                                        "acceleration", "force",  "viscosity",    "rate",  "angle"};
    // The empty first name keeps the index equal to the quantity number, so 3 is time; numbers
    // outside 1 to 13 give an empty text.
    if (q >= 1 && q <= 13) return names[q];
    return "";
}

void load_curve_ascii_out() {
    if (iglobal(w::run_report) != 1) return;
    // The record segment may hold fewer records than the counts say, so the smaller number limits
    // the loop.
    const int n = std::min(iglobal(w::curve_count) + iglobal(w::function_count), static_cast<int>(db_segment(ip_lc_idat).size() / 10));
    for (int id = 1; id <= n; ++id) {
        // Only type 2 functions get a row per call; the file of a sampled table was written in
        // full during set-up.
        if (rec(id, 4) != 2 || rec(id, 10) != 0 || generated_id(rec(id, 1))) continue;
        const std::string path = out_name("function_000000.out", rec(id, 1));
        std::FILE* f = korvane::create_result_file(path.c_str(), "r+");
        if (!f) continue;  // the set-up created it; a missing file is not recreated
        // The mode "r+" opens at the start of the file, so without this move the new row would
        // overwrite the header.
        std::fseek(f, 0, SEEK_END);
        double v = 0.0;
        load_curve(id, rglobal(w::time), v);
        std::fprintf(f, "%s\n", pair_line(rglobal(w::time), v).c_str());
        std::fclose(f);
    }
}

// The once-per-step function files join the text-series writers.
const bool function_series_registered = [] {
    // Runs during static initialisation, before any set-up; the constant exists just to trigger
    // the registration.
    korvane::ascii_row_writers().load_curve_ascii_out = load_curve_ascii_out;
    return true;
}();
