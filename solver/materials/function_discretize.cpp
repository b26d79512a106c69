// *FUNCTION_DISCRETIZE: a deck function tabulated over a regular grid of up
// to four expression variables, its text file, and the multilinear look-up.
#include "solver/materials/function_discretize.h"
#include "solver/report/file_names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "solver/expr/parser.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace {

// Tabulates a deck function over a grid of up to four variables, writes the table to a text file
// and interpolates in it later. init_function_discretize is written for two passes: the first
// yields the number of values to reserve, and pass 2 fills the records and tables. A table is
// stored with its first axis running fastest, and function_discretize_1 relies on that order. The
// look-up goes from the function's internal index through a link array to the command record and
// from there to its slice of the shared value array.
constexpr int32_t kCommand = 198;
constexpr int64_t kValueLimit = 10000000;  // values of one table
constexpr int32_t kRecordWords = 20;

struct AxisName {
    std::string_view name;
    int32_t variable;
};
// Names are matched exactly, including case: t and T are two different variables.
constexpr AxisName kAxisNames[] = {
    {"p", 151},        {"epsp", 162},     {"dt", 164},       {"t", 165},        {"T", 168},
    {"rate", 170},     {"dmg", 171},      {"epsv", 202},     {"sig_eff", 211},  {"hist(1)", 221},
    {"hist(2)", 222},  {"hist(3)", 223},  {"hist(4)", 224},  {"hist(5)", 225},  {"hist(6)", 226},
    {"hist(7)", 227},  {"hist(8)", 228},  {"I1", 232},       {"J2", 233},       {"J3", 234},
    {"sig1", 235},     {"sig2", 236},     {"sig3", 237},     {"L", 239},        {"lode", 240},
    {"triax", 241},
};

// Fraction of point j (1 .. n) along an axis of n points. Geometric points
// crowd towards the lower bound, each interval twice the one before; the
// powers are formed relative to 2^n so that long axes stay finite.
double grid_fraction(int32_t j, int32_t n, bool geometric) {
    // A single point sits at the lower bound. This also avoids a zero divisor in both formulas
    // below.
    if (n <= 1) return 0.0;
    if (!geometric) return static_cast<double>(j - 1) / (n - 1);
    // For n = 4, r is 0.125 and the points lie at 0, 1/7, 3/7 and 1, which makes the intervals
    // 1/7, 2/7 and 4/7.
    const double r = std::ldexp(1.0, 1 - n);  // 2 / 2^n
    return (std::ldexp(1.0, j - n) - r) / (1.0 - r);
}

// Continuous grid position (from 1) of fraction u, the inverse of the above.
double grid_position(double u, int32_t n, bool geometric) {
    // Needs n of at least 2. On a geometric axis of 4 points, u = 3/7 gives log2(0.375 + 0.125) =
    // -1 and so position 3.
    if (!geometric) return (n - 1) * u + 1.0;
    const double r = std::ldexp(1.0, 1 - n);
    return n + std::log2(u * (1.0 - r) + r);
}

// An unused axis has count 0 but still contributes one layer, which keeps products and strides
// valid.
int32_t points(int32_t n) { return std::max(1, n); }

std::string trimmed(const std::string& s) {
    const auto e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

}  // namespace

// Trailing blanks do not matter, leading ones do. The result 0 stands for an unknown or blank
// name, and callers treat such an axis as having no variable.
int32_t function_discretize_variable(const std::string& name) {
    const std::string n = trimmed(name);
    for (const AxisName& a : kAxisNames)
        if (a.name == n) return a.variable;
    return 0;
}

void init_function_discretize(const FunctionDiscretizeCommand* commands, int32_t count, int32_t pass,
                              int64_t& total) {
    // Restarting from zero in each pass gives every command the same slice in both, provided the
    // commands are unchanged.
    total = 0;
    auto i2l = db_segment(ip_function_disc_i2l);
    for (int32_t c = 1; c <= count; ++c) {
        const FunctionDiscretizeCommand& cmd = commands[c - 1];
        const int32_t index = curve_u2i(cmd.ints[1], kCommand);
        if (index < 1) continue;
        // If two commands name the same function, the later one takes over the link.
        if (index <= i2l.count) i2l(index) = c;
        int32_t n[4], s[4], var[4];
        int64_t values = 1;
        for (int a = 0; a < 4; ++a) {
            n[a] = cmd.ints[2 + 2 * a];
            s[a] = cmd.ints[3 + 2 * a];
            var[a] = function_discretize_variable(cmd.names[a]);
            // Axis lines are lines 2 to 5: a count past the limit, or two
            // or more points on no interval, would size or divide by nonsense.
            if (n[a] < 0 || n[a] > kValueLimit) error1(kCommand, c, 2 + a, 4, 600, 1, n[a], 0, 0);
            // Bounds matter only from two points on; the negated comparison also refuses values
            // that are not numbers.
            if (n[a] >= 2 && !(cmd.reals[2 * a + 1] > cmd.reals[2 * a])) error0(kCommand, c, 2 + a, 3, 601, 1);
            values *= points(n[a]);
            // Testing after each axis keeps the product in range: two factors of at most 10^7 make
            // 10^14, far below the 64-bit limit.
            if (values > kValueLimit) error1(kCommand, c, 2 + a, 4, 600, 1, n[a], 0, 0);
        }
        const int64_t first = total + 1;
        total += values;
        if (pass != 2) continue;

        auto idisc = db_segment(ip_function_idisc);
        auto rdisc = db_segment(ip_function_rdisc);
        auto vdisc = db_segment(ip_function_vdisc);
        // A command whose record or values do not fit in the reserved segments gets neither table
        // nor file.
        if (idisc.count < int64_t{kRecordWords} * c || rdisc.count < int64_t{kRecordWords} * c || vdisc.count < total)
            continue;
        int32_t* rec = &idisc(int64_t{kRecordWords} * (c - 1) + 1);
        rec[0] = cmd.ints[0];
        rec[1] = cmd.ints[1];
        rec[2] = index;
        for (int a = 0; a < 4; ++a) {
            rec[3 + a] = n[a];
            rec[7 + a] = s[a];
            rec[11 + a] = var[a];
        }
        // First and last position of the slice, both 1-based. The limit on a single table does not
        // bound their sum over all commands.
        rec[15] = static_cast<int32_t>(first);
        rec[16] = static_cast<int32_t>(total);
        double* bounds = &rdisc(int64_t{kRecordWords} * (c - 1) + 1);
        for (int a = 0; a < 4; ++a) {
            bounds[a] = cmd.reals[2 * a];
            bounds[4 + a] = cmd.reals[2 * a + 1];
        }

        // The id is an integer: the name stays one file in the working directory.
        const std::string name = "function_discretize_" + std::to_string(cmd.ints[0]) + ".txt";
        std::FILE* f = korvane::create_result_file(korvane::output_path(name), "w");
        if (f == nullptr) error1(kCommand, c, 1, 2, 602, 1, cmd.ints[0], 0, 0);
        for (int a = 0; a < 4; ++a) {
            std::string padded = cmd.names[a];
            padded.resize(10, ' ');
            if (n[a] > 0) std::fprintf(f, "# %s\n", padded.c_str());
        }
        std::fputs("# value\n", f);
        // Columns run up to the last axis with two or more points, so counts 5, 0, 3, 0 print
        // three columns, including the unused second axis.
        const int columns = n[3] >= 2 ? 4 : n[2] >= 2 ? 3 : n[1] >= 2 ? 2 : 1;
        int64_t at = first;
        int32_t i[4];
        double x[4];
        // The nesting fixes the storage order, first axis innermost. Changing it would break the
        // strides in function_discretize_1.
        for (i[3] = 1; i[3] <= points(n[3]); ++i[3])
            for (i[2] = 1; i[2] <= points(n[2]); ++i[2])
                for (i[1] = 1; i[1] <= points(n[1]); ++i[1])
                    for (i[0] = 1; i[0] <= points(n[0]); ++i[0]) {
                        for (int a = 0; a < 4; ++a) {
                            const double lo = bounds[a], hi = bounds[4 + a];
                            x[a] = lo + (hi - lo) * grid_fraction(i[a], n[a], s[a] != 0);
                            // The variables must be set before the evaluation below, as the
                            // function reads its arguments from them and not from parameters.
                            if (var[a] != 0 && n[a] >= 1) curve_engine_variable(var[a], x[a]);
                        }
                        const double v = function_value(index, 2);
                        vdisc(at++) = v;
                        std::string line;
                        for (int a = 0; a < columns; ++a) line += korvane::fmt_i(i[a], 8);
                        for (int a = 0; a < columns; ++a) line += korvane::fmt_e(x[a], 11, 3);
                        line += korvane::fmt_e(v, 11, 3);
                        std::fprintf(f, "%s\n", line.c_str());
                    }
        if (std::fclose(f) != 0) error1(kCommand, c, 1, 2, 602, 1, cmd.ints[0], 0, 0);
    }
}

void function_discretize_1(int32_t index, double& value, const int32_t* idisc, const double* rdisc,
                           const double* vdisc, const int32_t* i2l, int64_t i2l_count) {
    value = 0.0;
    // An index without a linked table gives 0.
    if (index < 1 || index > i2l_count || i2l[index - 1] < 1) return;
    const int32_t r = i2l[index - 1];
    const int32_t* rec = idisc + int64_t{kRecordWords} * (r - 1);
    const double* bounds = rdisc + int64_t{kRecordWords} * (r - 1);
    int32_t lower[4], upper[4], stride[4];
    double weight[4];
    int64_t step = 1;
    for (int a = 0; a < 4; ++a) {
        const int32_t n = rec[3 + a], var = rec[11 + a];
        // Strides are built for unused axes too, before the skip below, because the table counts
        // them as one layer.
        stride[a] = static_cast<int32_t>(step);
        step *= points(n);
        lower[a] = upper[a] = 1;
        weight[a] = 0.0;
        if (var == 0 || n < 2) continue;
        const double lo = bounds[a], hi = bounds[4 + a];
        // Arguments outside the grid take the value at its edge; nothing is extrapolated.
        const double x = std::clamp(rglobal(11228 + var), lo, hi);
        const double t = grid_position((x - lo) / (hi - lo), n, rec[7 + a] != 0);
        // The cap at n - 1 keeps an upper neighbour available. With n = 4 and x at the upper
        // bound, t is 4, lower is 3 and the weight becomes 1.
        lower[a] = std::max(1, std::min(static_cast<int32_t>(std::floor(t)), n - 1));
        upper[a] = std::min(lower[a] + 1, n);
        // The weight is linear in grid position. On a geometric axis the value between two points
        // is therefore not linear in the variable itself.
        weight[a] = std::min(std::max(t - lower[a], 0.0), 1.0);
    }
    const double* v = vdisc + (rec[15] - 1);
    // Bit a of the corner number picks the upper neighbour on axis a. The 16 weights are products
    // over the axes and add up to 1.
    for (int corner = 0; corner < 16; ++corner) {
        double w = 1.0;
        int64_t at = 0;
        for (int a = 0; a < 4; ++a) {
            const bool up = (corner >> a) & 1;
            // An unused axis has no upper neighbour, so half of the corners drop out for each such
            // axis.
            if (up && upper[a] == lower[a]) {
                w = 0.0;
                break;
            }
            w *= up ? weight[a] : 1.0 - weight[a];
            at += int64_t{(up ? upper[a] : lower[a]) - 1} * stride[a];
        }
        if (w != 0.0) value += w * v[at];
    }
}

double function_value(int32_t index, int32_t context) {
    double v = 0.0;
    function_evaluate(index, &v, nullptr, 1, 0, 0, context, 1, 1);
    return v;
}

// The table serves only runs with device materials, so that they use the tabulated values;
// otherwise the function goes through load_curve at the current time.
double function_discretize(int32_t index) {
    if (iglobal(w::gpu_materials) == 1) {
        const auto idisc = db_segment(ip_function_idisc);
        const auto i2l = db_segment(ip_function_disc_i2l);
        double v = 0.0;
        if (i2l.count > 0)
            function_discretize_1(index, v, idisc.data(), db_segment(ip_function_rdisc).data(),
                                  db_segment(ip_function_vdisc).data(), i2l.data(), i2l.count);
        return v;
    }
    double v = 0.0;
    load_curve(index, rglobal(w::time), v);
    return v;
}
