// Parameter fitting by a genetic algorithm (OPTIMIZATION_GA).
//
// Each generation evaluates every individual (a set of design values D1 to
// DV) against the target tables, keeps the best individual ever seen, turns
// the average errors into fitness values and breeds the next generation by
// roulette selection, blend crossover and mutation. Every random draw comes
// from the solver's one uniform stream (seeded by %seed).
#include "solver/prep/optimization_ga.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/expr/parser.h"
#include "solver/prep/preprocess.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/table.h"

namespace preprocess {

namespace {

constexpr int32_t kKeyword = 178;
// Upper bound for the design values: it sizes the arrays of limits and design values, and
// read_command stops the run before an eleventh limit line could be stored.
constexpr int kVars = 10;
constexpr int kSlots = 8;
constexpr int kTableRecord = 100;
constexpr int kMaxColumns = 16;
// Marks a real field as absent. read_command compares against it exactly, so it must stay the same
// value, not merely a large negative number.
constexpr double kNotGiven = -1.0e20;
constexpr double kErrorLimit = 1000.0;  // per cent
constexpr int kErrorsFile = 72;
constexpr int kDesignFile = 73;

// Messages of the fitting.
constexpr int32_t kMultiple = 20;
constexpr int32_t kInvalidCurve = 10;
constexpr int32_t kInvalidValue = 171;
constexpr int32_t kInvalidTable = 216;
constexpr int32_t kMissingInput = 245;
constexpr int32_t kColumnsDiffer = 881;
constexpr int32_t kFileFailed = 889;
constexpr int32_t kPopulationSmall = 882;
constexpr int32_t kNoneActive = 883;
constexpr int32_t kFewActive = 884;
constexpr int32_t kTooManyVariables = 888;

// Reports on record 1 of the command and ends the run. Being noreturn, it lets the callers go on
// as if the tested condition held, so stop_code must not come back.
[[noreturn]] void stop_at(int32_t line, int32_t field, int32_t message) {
  korvane::error0(kKeyword, 1, line, field, message, 1);
  korvane::stop_code(1);
}

[[noreturn]] void stop_with(int32_t line, int32_t field, int32_t message, int32_t value) {
  korvane::error1(kKeyword, 1, line, field, message, 1, value, 0, 0);
  korvane::stop_code(1);
}

// Expression variables X1..X16 (table row) and D1..D10 (design values).
void set_x(int k, double v) { rglobal(kParserIndexedBase + 3900 + k) = v; }
// D1 lands at offset 3921 and X16 at 3916, so the two ranges stay apart as long as kMaxColumns
// keeps the table columns at 16.
void set_d(int k, double v) { rglobal(kParserIndexedBase + 3920 + k) = v; }

// One target table, copied out of the store. The slot is the field the table was given in and is
// kept because empty fields are skipped: tables in fields 1 and 3 become two targets whose errors
// go to err[0] and err[2].
struct Target {
  int32_t slot = 0;  // 1..8
  int32_t id = 0;
  int rows = 0;
  int cols = 0;
  std::vector<double> v;  // row by row
  // Row and column count from 1. With 5 columns, at(2, 3) reads v[(2 - 1) * 5 + 2] = v[7]. There
  // is no range check.
  double at(int r, int c) const { return v[static_cast<size_t>((r - 1) * cols + (c - 1))]; }
};

// One set of design values with its results. evaluate fills err and active, run sets the average,
// fitness sets fitness, weight and share, and breed reads weight and share before it resets the
// whole struct for the next generation.
struct Individual {
  std::array<double, kVars> d{};
  std::array<double, kSlots> err{};
  bool active = true;
  double average = 0.0;
  double fitness = 0.0;
  double share = 0.0;
  double weight = 0.0;  // chance of being a parent (the fitness, or 1 when all are 0)
};

// Best individual over all generations so far. It is a copy, so it survives breed overwriting the
// population, and the start average of 1.0e20 lets the first active individual replace it.
struct Best {
  double average = 1.0e20;
  std::array<double, kSlots> err{};
  std::array<double, kVars> d{};
  bool found = false;
};

// The command as read, checked.
struct Command {
  int32_t type = 0, population = 0, iterations = 0, exponent = 0, distribution = 0;
  double mutation = 0.0, termination = 0.0;
  std::array<int32_t, kSlots> target{};
  int vars = 0;
  std::array<double, kVars> lo{}, hi{};
};

// Integers and reals lie in separate heaps, so the positions here differ from the field numbers
// used in messages. Integers 1 to 5 are the settings and 6 to 13 the targets; reals 1 and 2 are
// mutation and termination, followed by pairs of limits. Positions past the end read as 0 or
// kNotGiven.
Command read_command() {
  Command c;
  const auto ints = db_segment(ip_ikey.at(kKeyword));
  const auto reals = db_segment(ip_rkey.at(kKeyword));
  auto integer = [&](int64_t k) { return k <= ints.count ? ints(k) : 0; };
  auto real = [&](int64_t k) { return k <= reals.count ? reals(k) : kNotGiven; };
  c.type = integer(1);
  c.population = integer(2);
  c.iterations = integer(3);
  c.exponent = integer(4);
  c.distribution = integer(5);
  for (int n = 0; n < kSlots; ++n) c.target[static_cast<size_t>(n)] = integer(6 + n);
  c.mutation = real(1);
  c.termination = real(2);
  // Limit lines from the third data line on, up to the first one without a
  // lower limit.
  int lines = 0;
  // Each pass takes one pair: reals 3 and 4 limit D1, reals 5 and 6 limit D2. A gap ends the list,
  // so pairs after it are not read.
  for (int64_t k = 3; k + 1 <= reals.count && reals(k) != kNotGiven; k += 2) {
    ++lines;
    if (lines > kVars) stop_with(2 + lines, 1, kTooManyVariables, lines);
    c.lo[static_cast<size_t>(lines - 1)] = reals(k);
    c.hi[static_cast<size_t>(lines - 1)] = real(k + 1);
  }
  c.vars = lines;
  return c;
}

// Runs before the tables are read and the fit is built, which rely on it: target ids are zero or
// positive, there is at least one target and one variable, and no upper limit lies below its lower
// one.
void check_command(const Command& c) {
  if (c.type < 1 || c.type > 5) stop_with(1, 1, kInvalidValue, c.type);
  if (c.population < 1) stop_with(1, 2, kInvalidValue, c.population);
  if (c.iterations < 1) stop_with(1, 3, kInvalidValue, c.iterations);
  if (c.exponent < 0) stop_with(1, 4, kInvalidValue, c.exponent);
  // Written as a negated comparison so that NaN fails too. An absent rate reads as kNotGiven and
  // is refused here as negative.
  if (!(c.mutation >= 0.0) || !std::isfinite(c.mutation)) stop_at(1, 5, kInvalidValue);
  // Zero, negative and absent criteria pass. Errors are never negative, so with such a value the
  // test in run never holds and all generations are run.
  if (std::isnan(c.termination)) stop_at(1, 6, kInvalidValue);
  if (c.distribution != 0 && c.distribution != 1) stop_with(1, 7, kInvalidValue, c.distribution);
  bool any = false;
  for (int n = 0; n < kSlots; ++n) {
    const int32_t id = c.target[static_cast<size_t>(n)];
    if (id < 0) stop_with(2, n + 1, kInvalidTable, id);
    any = any || id > 0;
  }
  if (!any) stop_at(2, 1, kMissingInput);
  if (c.vars == 0) stop_at(3, 1, kMissingInput);
  for (int d = 0; d < c.vars; ++d) {
    const double lo = c.lo[static_cast<size_t>(d)], hi = c.hi[static_cast<size_t>(d)];
    if (!std::isfinite(lo)) stop_at(3 + d, 1, kInvalidValue);
    // Equal limits are accepted and hold the variable at that one value.
    if (!std::isfinite(hi) || hi == kNotGiven || hi < lo) stop_at(3 + d, 2, kInvalidValue);
  }
}

// Table record (0-based start in ip_table_idata) of a table id, or -1.
int64_t table_record(int32_t id) {
  // Records are 100 integers apart. This file uses the first four: id, columns, rows and the
  // 1-based start of the values in ip_table_val.
  const auto rec = db_segment(ip_table_idata);
  const int n = ::table_count();
  for (int64_t t = 0; t < n; ++t)
    if (rec[kTableRecord * t] == id) return kTableRecord * t;
  return -1;
}

// Columns each optimization type reads.
int columns_needed(int type) {
  switch (type) {
    case 2: case 5: return 3;
    case 3: return 2;
    case 4: return 5;
    default: return 1;
  }
}

// Collects the non-empty target fields in order. All tables must have the same number of columns,
// at least as many as the optimization type reads and at most the 16 that set_x has room for.
std::vector<Target> read_targets(const Command& c) {
  std::vector<Target> targets;
  int widest = 0;
  for (int n = 0; n < kSlots; ++n) {
    const int32_t id = c.target[static_cast<size_t>(n)];
    if (id == 0) continue;
    const int64_t r = table_record(id);
    if (r < 0) stop_with(2, n + 1, kInvalidTable, id);
    const auto rec = db_segment(ip_table_idata);
    Target t;
    t.slot = n + 1;
    t.id = id;
    t.cols = rec[r + 1];
    t.rows = rec[r + 2];
    const int64_t first = rec[r + 3] - 1;
    if (t.rows < 1) stop_with(2, n + 1, kMissingInput, id);
    if (t.cols < 1 || t.cols > kMaxColumns) stop_with(2, n + 1, kColumnsDiffer, t.cols);
    if (!targets.empty() && t.cols != widest) stop_with(2, n + 1, kColumnsDiffer, t.cols);
    widest = std::max(widest, t.cols);
    if (t.cols < columns_needed(c.type)) stop_with(2, n + 1, kColumnsDiffer, t.cols);
    const auto val = db_segment(ip_table_val);
    // Multiplied in 64 bits so that a large table cannot overflow before the range test below.
    const int64_t count = int64_t{t.rows} * t.cols;
    if (first < 0 || first + count > val.count) stop_with(2, n + 1, kInvalidTable, id);
    // Copies the values, so the targets do not depend on the store's memory during the fit.
    t.v.assign(val.data() + first, val.data() + first + count);
    targets.push_back(std::move(t));
  }
  return targets;
}

// Integer power that saturates at 2147483647. The product is formed in 64 bits and tested after
// each factor: 9 to the 10th would be 3486784401 and comes back as 2147483647.
int ipow(int base, int e) {
  int64_t r = 1;
  for (int k = 0; k < e; ++k) {
    r *= base;
    if (r > 2147483647) return 2147483647;
  }
  return static_cast<int>(r);
}

double power_int(double base, int e) {
  double r = 1.0;
  for (int k = 0; k < e; ++k) r *= base;
  return r;
}

// Hosford-Coulomb fracture strain; false when the model gives nothing.
bool hosford_coulomb(const std::array<double, kVars>& d, double triax, double lode, double& t) {
  // Both values are used as 1 / d below, so zero has to be turned away first.
  if (d[0] == 0.0 || d[3] == 0.0) return false;
  // The three terms depend only on the Lode parameter. For lode = 1 they are 2/3, -1/3 and -1/3,
  // so the differences are 1, 0 and 1 and h becomes 1 for a positive d[0]. With triax = 1/3, den
  // is then 1 + d[2] and the strain equals d[1].
  const double f1 = 0.6666666666666666 * std::cos(0.5235987755982988 * (1.0 - lode));
  const double f2 = 0.6666666666666666 * std::cos(0.5235987755982988 * (3.0 + lode));
  const double f3 = -0.6666666666666666 * std::cos(0.5235987755982988 * (1.0 + lode));
  double h = 0.5 * std::pow(std::abs(f1 - f2), d[0]);
  h += 0.5 * std::pow(std::abs(f2 - f3), d[0]);
  h += 0.5 * std::pow(std::abs(f1 - f3), d[0]);
  h = std::pow(h, 1.0 / d[0]);
  const double den = d[2] * (2.0 * triax + f1 + f3) + h;
  // A base that is not positive has no usable real power. The negated test also catches NaN from
  // the powers above.
  if (!(den > 0.0)) return false;
  t = d[1] * std::pow((1.0 + d[2]) / den, 1.0 / d[3]);
  return t > 0.0;
}

// Holds the population and runs the generations. run calls evaluate for every individual, updates
// the best, lets fitness turn averages into shares, and breed uses those shares at the start of
// the next generation. The command is held by reference, so it must outlive the object and keep
// its population size.
class Fit {
 public:
  Fit(const Command& c, std::vector<Target> targets, int curve)
      : c_(c), targets_(std::move(targets)), curve_(curve), pop_(static_cast<size_t>(c.population)) {
    for (int d = 0; d < c_.vars; ++d) {
      const size_t k = static_cast<size_t>(d);
      // Margin by which a child may fall outside the range spanned by its parents. With limits 0
      // and 10 and a mutation rate of 0.1 it is 1.
      width_[k] = c_.mutation * (c_.hi[k] - c_.lo[k]);
    }
  }

  // Runs the generations; returns the generation the termination criterion
  // stopped in (0 when all ran).
  int run(std::FILE* errors) {
    const int k_max = c_.iterations;
    for (int k = 1; k <= k_max; ++k) {
      if (k == 1) {
        initial_population();
      } else {
        // Prints only when the whole percentage grows. With 250 generations, generation 2 is still
        // at 0 and generation 3 prints 1.
        if ((100LL * k) / k_max > (100LL * (k - 1)) / k_max) {
          std::printf(" Progress [%%] = %d\n", static_cast<int>((100LL * k) / k_max));
          std::fflush(stdout);
        }
        // Breeding opens a generation instead of closing it, so after the last one the population
        // still holds the design values that were evaluated.
        breed();
      }
      for (Individual& ind : pop_) evaluate(ind);
      int active = 0;
      for (Individual& ind : pop_) {
        if (!ind.active) continue;
        double sum = 0.0;
        for (double e : ind.err) sum += e;
        // Divides by the number of tables given, not by the eight slots; empty slots hold 0 in the
        // sum. Two tables with errors 4 and 10 average 7.
        ind.average = sum / static_cast<double>(targets_.size());
        // An average that is not finite must not reach the best or the fitness, where it would
        // spoil every share.
        if (!std::isfinite(ind.average)) {
          ind.active = false;
          ind.average = 0.0;
        } else {
          ++active;
        }
      }
      for (const Individual& ind : pop_) {
        // A tie is not skipped, so among equal averages the individual met last is kept.
        if (!ind.active || ind.average > best_.average) continue;
        best_.average = ind.average;
        best_.err = ind.err;
        best_.d = ind.d;
        best_.found = true;
        // Only an individual that has just become the best gets here. Returning at this point
        // leaves out the fitness step and this generation's row in the errors file.
        if (c_.termination > ind.average) {
          std::printf(" Terminated: Termination criteria met at iteration %d\n", k);
          std::fflush(stdout);
          return k;
        }
      }
      if (active == 0) stop_at(1, 2, kNoneActive);
      // Integer division: a population of 50 stops with fewer than 2 active individuals, and one
      // below 20 never stops here because the bound is 0.
      if (active < c_.population / 20) {
        report_best_to_screen();
        stop_with(1, 2, kFewActive, active);
      }
      fitness();
      // Writes the best so far, not this generation's own best, so the average in the file never
      // rises from row to row.
      std::string row = korvane::fortran_write("(i12,e12.4)", k, best_.average);
      for (double e : best_.err) row += korvane::fortran_write("(e16.4)", e);
      std::fprintf(errors, "%s\n", row.c_str());
      std::fflush(errors);
    }
    return 0;
  }

  const std::vector<Individual>& population() const { return pop_; }
  const Best& best() const { return best_; }

 private:
  void initial_population() {
    const int v = c_.vars;
    // Random start: one draw per variable, individual by individual. Changing the loop order would
    // give other values for the same seed.
    if (c_.distribution == 0) {
      for (Individual& ind : pop_)
        for (int d = 0; d < v; ++d) {
          const size_t k = static_cast<size_t>(d);
          ind.d[k] = c_.lo[k] + parser_random_uniform() * (c_.hi[k] - c_.lo[k]);
        }
      return;
    }
    // Every combination of the levels, D1 turning fastest.
    const int levels = levels_;
    // The index is read as a number in base levels, one digit per variable. With 3 levels and 2
    // variables, individual 5 has digits 2 and 1, so D1 sits at its upper limit and D2 halfway.
    for (size_t i = 0; i < pop_.size(); ++i) {
      int64_t rest = static_cast<int64_t>(i);
      for (int d = 0; d < v; ++d) {
        const size_t k = static_cast<size_t>(d);
        const int64_t j = rest % levels;
        rest /= levels;
        pop_[i].d[k] = c_.lo[k] + static_cast<double>(j) * (c_.hi[k] - c_.lo[k]) / static_cast<double>(levels - 1);
      }
    }
  }

 public:
  // Has to be called before run when the start is deterministic, with the count the population
  // size was derived from; otherwise the combinations do not match the individuals.
  void set_levels(int levels) { levels_ = levels; }

 private:
  // Row values into X1..XC; for type 1 the design values into D1..DV.
  void evaluate(Individual& ind) {
    // Clears the previous results, since the early returns below leave err only partly filled.
    // Such individuals are inactive, and run ignores their errors.
    ind.active = true;
    ind.err.fill(0.0);
    ind.average = 0.0;
    const auto& d = ind.d;
    const double n_sets = static_cast<double>(targets_.size());
    double sum_errors = 0.0;
    for (const Target& t : targets_) {
      const size_t slot = static_cast<size_t>(t.slot - 1);
      const int cols = t.cols;
      // Type 1 compares a user curve with the last column. The curve gets its input through the X
      // and D variables, so they must be set before load_curve is called.
      if (c_.type == 1) {
        for (int k = 1; k <= c_.vars; ++k) set_d(k, d[static_cast<size_t>(k - 1)]);
        double sum = 0.0;
        for (int r = 1; r <= t.rows; ++r) {
          for (int col = 1; col <= cols; ++col) set_x(col, t.at(r, col));
          double f = 0.0;
          load_curve(curve_, 0.0, f);
          const double measured = t.at(r, cols);
          // Relative error in per cent: a curve value of 11 against a measured 10 adds 10. Rows
          // measured as 0 add nothing, because the division is impossible, but still count in the
          // mean.
          if (measured != 0.0) sum += 100.0 * std::abs(f - measured) / std::abs(measured);
        }
        ind.err[slot] = sum / static_cast<double>(t.rows);
        sum_errors += ind.err[slot];
        // The errors so far are divided by the number of all targets, so the limit applies to the
        // average. With 3 targets a first error of 2400 passes at 800, while 3100 gives 1033 and
        // drops the individual. NaN drops it as well.
        if (!(sum_errors / n_sets <= kErrorLimit)) {
          ind.active = false;
          return;
        }
        continue;
      }
      double sum = 0.0;
      // Starts at row 2 because each row needs the increment from the row before; row 1 only
      // supplies the starting value.
      for (int r = 2; r <= t.rows; ++r) {
        for (int col = 1; col <= cols; ++col) set_x(col, t.at(r, col));
        const double x1 = t.at(r, 1);
        double contribution = 0.0;
        if (c_.type == 2) {
          const double dx = t.at(r, 3) - t.at(r - 1, 3);
          set_x(3, dx);
          double model = 0.0;
          if (!hosford_coulomb(d, x1, t.at(r, 2), model)) {
            ind.active = false;
            return;
          }
          // Adds the share of the fracture strain used up in this row: an increment of 0.02
          // against a model strain of 0.5 adds 0.04. Where the table has more than three columns,
          // its last column replaces the increment.
          contribution = (cols == 3 ? dx : t.at(r, cols)) / model;
        } else if (c_.type == 3) {
          const double dx = t.at(r, 2) - t.at(r - 1, 2);
          set_x(2, dx);
          const double model = d[0] + d[1] * std::exp(-d[2] * x1);
          // A strain of zero or below cannot be divided by in a meaningful way, so the individual
          // is dropped for this generation; NaN ends here too.
          if (!(model > 0.0)) {
            ind.active = false;
            return;
          }
          contribution = (cols == 2 ? dx : t.at(r, cols)) / model;
        } else if (c_.type == 4) {
          const double x3 = t.at(r, 3) - t.at(r, 2);
          const double x4 = t.at(r, 4) - t.at(r, 2);
          const double x5 = t.at(r, 5) - t.at(r - 1, 5);
          set_x(3, x3);
          set_x(4, x4);
          set_x(5, x5);
          // Clipped at zero because a negative base with a fractional exponent would give NaN.
          const double base = std::max(0.0, (d[1] * x3 + (1.0 - d[1]) * (x3 - x4)) / x1);
          contribution = (x1 / d[0]) * std::pow(base, d[2]) * x5;
        } else {
          const double dx = t.at(r, 3) - t.at(r - 1, 3);
          set_x(3, dx);
          const double a = d[0] * std::exp(-d[1] * x1);
          const double b = d[2] * std::exp(-d[3] * x1);
          // For d[4] > 0 this interpolates between two exponentials: column 2 at 0 gives b, and at
          // 1 it gives a. Values for which the powers are undefined give NaN and fail the test
          // below.
          const double model = a - (a - b) * std::pow(1.0 - std::pow(t.at(r, 2), 1.0 / d[4]), d[4]);
          if (!(model > 0.0)) {
            ind.active = false;
            return;
          }
          contribution = (cols == 3 ? dx : t.at(r, cols)) / model;
        }
        sum += contribution;
      }
      // The contributions should add up to 1 at the end of the table, so a sum of 0.95 is an error
      // of 5 per cent. Unlike type 1, the limit is applied to each target by itself.
      ind.err[slot] = 100.0 * std::abs(sum - 1.0);
      if (!(ind.err[slot] <= kErrorLimit)) {
        ind.active = false;
        return;
      }
    }
  }

  // Turns averages into cumulative shares for the roulette. Averages 10, 20 and 40 with exponent 1
  // give fitness 30, 20 and 0 and shares 0.6, 1.0 and 1.0; exponent 2 gives 900, 400 and 0 and
  // favours the first more strongly.
  void fitness() {
    double worst = 0.0;
    for (const Individual& ind : pop_) worst = std::max(worst, ind.active ? ind.average : 0.0);
    double total = 0.0;
    for (Individual& ind : pop_) {
      // Inactive individuals take the worst active average, so with a positive exponent their
      // fitness is 0. With exponent 0 everyone gets 1, the inactive ones included.
      if (!ind.active) ind.average = worst;
      ind.fitness = c_.exponent == 0 ? 1.0 : power_int(worst - ind.average, c_.exponent);
      total += ind.fitness;
    }
    // All alike (every individual at the worst average): equal chances.
    const size_t n = pop_.size();
    double running = 0.0;
    for (Individual& ind : pop_) ind.weight = total > 0.0 ? ind.fitness : 1.0;
    if (!(total > 0.0)) total = static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) {
      running += pop_[i].weight / total;
      pop_[i].share = running;
    }
  }

  // First individual whose cumulative share exceeds u; the last one with a
  // positive chance when rounding leaves the last share just below u.
  size_t pick(double u, const std::vector<double>& shares) const {
    size_t last = 0;
    for (size_t i = 0; i < shares.size(); ++i) {
      // The comparison is strict so that an individual with no chance, whose share equals the one
      // before it, is passed over. With shares 0.6, 1.0 and 1.0, u = 0.7 picks the second.
      if (shares[i] > u) return i;
      if (i == 0 ? shares[i] > 0.0 : shares[i] > shares[i - 1]) last = i;
    }
    return last;
  }

  // Builds all children from the current population before overwriting it, because any individual
  // may be a parent several times. It needs the shares and weights that fitness left behind.
  void breed() {
    const size_t n = pop_.size();
    std::vector<double> shares(n), others(n);
    for (size_t i = 0; i < n; ++i) shares[i] = pop_[i].share;
    std::vector<Individual> children(n);
    for (Individual& child : children) {
      const size_t first = pick(parser_random_uniform(), shares);
      const double u2 = parser_random_uniform();
      size_t second = pick(u2, shares);
      // On a clash the second parent is chosen again with the first one taken out and the rest
      // rescaled. The same u2 is reused, so a clash takes no extra draw from the random stream.
      if (second == first) {
        // Shares without the first parent.
        double total = 0.0;
        for (size_t i = 0; i < n; ++i) total += i == first ? 0.0 : pop_[i].weight;
        // When no other individual has a positive weight, both parents stay the same and the child
        // varies only within the margin.
        if (total > 0.0) {
          double running = 0.0;
          for (size_t i = 0; i < n; ++i) {
            running += (i == first ? 0.0 : pop_[i].weight) / total;
            others[i] = running;
          }
          second = pick(u2, others);
        }
      }
      const Individual& p1 = pop_[first];
      const Individual& p2 = pop_[second];
      for (int d = 0; d < c_.vars; ++d) {
        const size_t k = static_cast<size_t>(d);
        const double a = p1.d[k], b = p2.d[k], m = width_[k];
        const double u = parser_random_uniform();
        // Draws evenly between the smaller parent value minus the margin and the larger one plus
        // the margin. Parents 3 and 5 with margin 1 give a child between 2 and 6. The two branches
        // keep the span from going negative.
        child.d[k] = b > a ? a - m + u * (b - a + 2.0 * m) : b - m + u * (a - b + 2.0 * m);
      }
      const double v = parser_random_uniform();
      // The mutation rate is used a second time here, as the chance that a child is mutated at
      // all; each variable is then redrawn over its full range about half the time.
      if (c_.mutation > v) {
        for (int d = 0; d < c_.vars; ++d) {
          const size_t k = static_cast<size_t>(d);
          // Rounding to float affects the comparison: a draw of 0.50000001 becomes 0.5f and does
          // not redraw the variable. Using double would change the sequence of draws in such
          // cases.
          const float w = static_cast<float>(parser_random_uniform());
          if (w > 0.5f) child.d[k] = c_.lo[k] + parser_random_uniform() * (c_.hi[k] - c_.lo[k]);
        }
      }
    }
    for (size_t i = 0; i < n; ++i) {
      Individual& ind = pop_[i];
      ind = Individual{};
      for (int d = 0; d < c_.vars; ++d) {
        const size_t k = static_cast<size_t>(d);
        // The crossover margin can carry a value past its limits, so it is brought back here
        // before it is evaluated.
        ind.d[k] = std::min(std::max(children[i].d[k], c_.lo[k]), c_.hi[k]);
      }
    }
  }

  void report_best_to_screen() const {
    std::printf(" Design variables of best individual in population = \n");
    for (int d = 0; d < c_.vars; ++d) std::printf(" %s\n", korvane::fmt_e(best_.d[static_cast<size_t>(d)], 13, 4).c_str());
    std::fflush(stdout);
  }

  const Command& c_;
  std::vector<Target> targets_;
  int curve_ = 0;
  std::vector<Individual> pop_;
  std::array<double, kVars> width_{};
  Best best_;
  int levels_ = 2;
};

std::FILE* open_output(int slot) {
  const std::string path = korvane::file_name_path(slot);
  std::FILE* f = korvane::create_result_file(path.c_str(), "w");
  if (!f) stop_with(0, 0, kFileFailed, slot);
  return f;
}

void header(std::FILE* f, const std::string& text) {
  std::fprintf(f, "%s\n", korvane::ascii_header_line(text, 0, 120).c_str());
}

// The column rules match the formats of the rows written later: i12, e12.4 and eight e16.4 for the
// errors, i13 and ten e13.4 for the design values. Change both together.
void write_headers(std::FILE* errors, std::FILE* design) {
  header(errors, "#. Iteration*");
  header(errors, "#! Error [%] - average of all targets*");
  for (int n = 1; n <= kSlots; ++n) header(errors, "#! Error [%] - target data " + std::to_string(n) + "*");
  std::fputs(
      "#\n"
      "#-----------|-------------------------------------------------------------------------------------------------------------------------------------------|\n"
      "#           |                                                                   error                                                                   |\n"
      "# iteration |-----------|---------------|---------------|---------------|---------------|---------------|---------------|---------------|---------------|\n"
      "#           |  average  | target data 1 | target data 2 | target data 3 | target data 4 | target data 5 | target data 6 | target data 7 | target data 8 |\n"
      "#-----------|-----------|---------------|---------------|---------------|---------------|---------------|---------------|---------------|---------------|\n",
      errors);
  std::fflush(errors);
  header(design, "#. Individual*");
  for (int d = 1; d <= kVars; ++d) header(design, "#! D" + std::to_string(d) + " at final iteration [-]*");
  std::fputs(
      "#\n"
      "#------------|---------------------------------------------------------------------------------------------------------------------------------|\n"
      "#            |                                                     design variables at final iteration                                         |\n"
      "# individual |------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|\n"
      "#            |     D1     |     D2     |     D3     |     D4     |     D5     |     D6     |     D7     |     D8     |     D9     |    D10     |\n"
      "#------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|\n",
      design);
  std::fflush(design);
}

// Reports the best individual over all generations, which need not be in the last population.
// Errors are looked up by field number, so unused fields are skipped without shifting the others.
void report(const Command& c, const Fit& fit, int stopped_at) {
  const Best& b = fit.best();
  korvane::write_iinfo("[ OPTIMIZATION GA ]", 0, 19, 0);
  korvane::write_blank();
  korvane::write_iinfo("  Optimization type           ", c.type, 30, 1);
  korvane::write_iinfo("  Design variables            ", c.vars, 30, 1);
  korvane::write_iinfo("  Population                  ", c.population, 30, 1);
  korvane::write_iinfo("  Iterations                  ", c.iterations, 30, 1);
  korvane::write_iinfo("  Exponent in fitness eval.   ", c.exponent, 30, 1);
  korvane::write_rinfo("  Mutation rate               ", c.mutation, 30);
  korvane::write_rinfo("  Termination criteria        ", c.termination, 30);
  const std::string dist = c.distribution == 0 ? "0 (random)" : "1 (deterministic)";
  korvane::write_cinfo("  Initial distribution        ", dist, 30, static_cast<int32_t>(dist.size()));
  korvane::write_blank();
  korvane::write_rinfo("  Error, average [%]          ", b.average, 30);
  if (stopped_at > 0) korvane::write_iinfo("  Termination at iteration    ", stopped_at, 30, 1);
  korvane::write_blank();
  for (int n = 0; n < kSlots; ++n) {
    const int32_t id = c.target[static_cast<size_t>(n)];
    if (id <= 0) continue;
    const std::string label = "  Target data " + std::to_string(n + 1) + " ID.          ";
    korvane::write_iinfo(label, id, 29, 1);
    korvane::write_rinfo("    Error [%]                ", b.err[static_cast<size_t>(n)], 29);
  }
  korvane::write_blank();
  for (int d = 0; d < c.vars; ++d) {
    const size_t k = static_cast<size_t>(d);
    korvane::write_iinfo("  Design variable             ", d + 1, 30, 1);
    korvane::write_rinfo("    Lower limit               ", c.lo[k], 30);
    korvane::write_rinfo("    Upper limit               ", c.hi[k], 30);
    korvane::write_rinfo("    Optimum                   ", b.d[k], 30);
  }
  korvane::write_blank();
}

}  // namespace

void optimization_ga() {
  const int32_t commands = records(kKeyword);
  if (commands <= 0) return;
  if (commands >= 2) {
    korvane::error0(kKeyword, 2, 0, 0, kMultiple, 1);
    korvane::stop_code(1);
  }
  // Both files are created with their headers before the command is checked, so they exist even
  // when the input is then refused.
  std::FILE* errors = open_output(kErrorsFile);
  std::FILE* design = open_output(kDesignFile);
  write_headers(errors, design);
  Command c = read_command();
  check_command(c);
  int curve = 0;
  // Only type 1 needs a curve. The index found here is the one evaluate passes to load_curve, and
  // 0 means there is none.
  if (c.type == 1) {
    korvane::error_code(kKeyword, 1, 1, 1);
    curve = curve_u2i(1, kKeyword);
    if (curve == 0) stop_at(1, 1, kInvalidCurve);
  }
  std::vector<Target> targets = read_targets(c);
  // Population: at least two values of every design variable; the
  // deterministic start takes every combination of L levels.
  int levels = 2;
  // Finds the largest number of levels whose full grid fits, then shrinks the population to that
  // grid. A population of 30 with 2 variables gives 5 levels and 25 individuals, since 6 levels
  // would need 36.
  if (c.distribution == 1) {
    levels = 1;
    while (ipow(levels + 1, c.vars) <= c.population) ++levels;
    c.population = ipow(levels, c.vars);
  }
  // Ten variables need at least 1024 individuals. For the deterministic start this also refuses a
  // single level, which would make the step between levels a division by zero.
  if (c.population < ipow(2, c.vars)) stop_with(1, 2, kPopulationSmall, c.population);
  // Built only after the population has its final value, because the constructor sizes the
  // population from it.
  Fit fit(c, std::move(targets), curve);
  fit.set_levels(levels);
  const int stopped_at = fit.run(errors);
  for (size_t i = 0; i < fit.population().size(); ++i) {
    std::string row = korvane::fortran_write("(i13)", static_cast<int64_t>(i + 1));
    // Writes all ten design values; those beyond the variables in use were never set and print as
    // zero.
    for (double d : fit.population()[i].d) row += korvane::fortran_write("(e13.4)", d);
    std::fprintf(design, "%s\n", row.c_str());
  }
  std::fflush(design);
  report(c, fit, stopped_at);
  std::fclose(design);
  std::fclose(errors);
}

}  // namespace preprocess
