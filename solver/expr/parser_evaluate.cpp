// Stack machine: runs the operation records of a compiled function in place
// on its 100 value slots.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "solver/expr/parser.h"
#include "solver/report/attention_log.h"
#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/report/error.h"
#include "solver/report/fixed_text.h"
#include "solver/store/globals.h"
#include "solver/deck/keyword.h"
#include "solver/geometry/specimen.h"
#include "solver/util/table.h"
#include "solver/util/value_map.h"
#include "solver/expr/parser_model.h"
#include "solver/expr/parser_shim.h"

namespace {
// Decides what code 103 gives for a zero divisor: 0 while this is false, the floating-point
// infinity or NaN once it is true.
bool g_strict_division = false;
}  // namespace

void set_strict_division(bool strict) { g_strict_division = strict; }

namespace {

// Degrees in one radian, held as the nearest single-precision number. Putting in the full double
// value would shift the degree-based functions in about the eighth digit.
constexpr double kDegree = 57.295780181884766;
constexpr double kPi = 3.141592653589793;
constexpr int kMaxDepth = 32;

// Functions being evaluated, innermost last (functions may evaluate others).
struct ActiveFunctions {
  // Internal function numbers, not user ids. The list serves both to detect a function that
  // reaches itself again and to name the innermost one in messages.
  int ids[kMaxDepth];
  int depth = 0;
};
// One list for the whole process, because nested evaluations start from inside curve and function
// lookups and must see the callers already running.
ActiveFunctions& active() {
  static ActiveFunctions a;
  return a;
}

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Values outside the 32-bit range
// stick at its ends, and NaN fails the first test and gives the smallest integer. Ids, indices and
// list values all pass through here.
int32_t nint(double v) {
  const double r = std::round(v);
  if (!(r >= -2147483648.0)) return std::numeric_limits<int32_t>::min();
  if (r > 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// Passes an integer through single precision, which is exact up to 16777216; 16777217 comes back
// as 16777216.
double through_single(int32_t k) { return static_cast<double>(static_cast<float>(k)); }

// Inverse error function by Newton steps on erf.
double inverf(double y) {
  // The ends are handled first because the logarithm below would be taken of zero or of a negative
  // number.
  if (y <= -1.0) return -std::numeric_limits<double>::infinity();
  if (y >= 1.0) return std::numeric_limits<double>::infinity();
  // A closed-form approximation supplies the starting point, and its sign is copied from y. Four
  // Newton steps then divide the error by the slope of erf, 2/sqrt(pi) * exp(-x*x). For y = 0 the
  // start is already 0.
  const double a = 0.147;
  const double l = std::log(1.0 - y * y);
  const double t = 2.0 / (kPi * a) + l / 2.0;
  double x = std::copysign(std::sqrt(std::sqrt(t * t - l / a) - t), y);
  for (int i = 0; i < 4; ++i) {
    const double err = std::erf(x) - y;
    x -= err / (2.0 / std::sqrt(kPi) * std::exp(-x * x));
  }
  return x;
}

// Largest real root of a x^3 + b x^2 + c x + d.
double cubic_root_max(double a, double b, double c, double d) {
  // With a zero leading coefficient the equation drops to a quadratic, then to a linear one. Zero
  // is returned when no real root exists or when only the constant is left.
  if (a == 0.0) {
    if (b == 0.0) return c != 0.0 ? -d / c : 0.0;
    const double disc = c * c - 4.0 * b * d;
    if (disc < 0) return 0.0;
    return std::max((-c + std::sqrt(disc)) / (2 * b), (-c - std::sqrt(disc)) / (2 * b));
  }
  // Substituting x = t - p/3 removes the squared term, leaving t^3 + aa t + bb = 0. The sign of
  // disc then tells one real root (positive) from three, counting repeated ones.
  const double p = b / a, q = c / a, r = d / a;
  const double aa = q - p * p / 3.0;
  const double bb = 2.0 * p * p * p / 27.0 - p * q / 3.0 + r;
  const double disc = bb * bb / 4.0 + aa * aa * aa / 27.0;
  if (disc > 0) {
    const double u = std::cbrt(-bb / 2.0 + std::sqrt(disc));
    const double v = std::cbrt(-bb / 2.0 - std::sqrt(disc));
    return u + v - p / 3.0;
  }
  // Three real roots, found by the cosine form. For x^3 - 6x^2 + 11x - 6, aa = -1 and bb = 0, so m
  // = 1.1547 and th = 30 degrees; k = 0 gives 1 + 2 = 3, the largest of 1, 2 and 3.
  const double m = 2.0 * std::sqrt(-aa / 3.0);
  // When aa is 0 in this branch, bb is 0 as well and the division would be 0/0. The clamp below
  // keeps rounding from pushing the argument outside the domain of acos.
  const double arg = aa == 0.0 ? 0.0 : 3.0 * bb / (aa * m);
  const double th = std::acos(std::clamp(arg, -1.0, 1.0)) / 3.0;
  double best = -std::numeric_limits<double>::infinity();
  for (int k = 0; k < 3; ++k) best = std::max(best, m * std::cos(th - 2.0 * kPi * k / 3.0) - p / 3.0);
  return best;
}

// Normal velocity of the point relative to a linear deep-water wave
// (wave length, height, position, height of the point, gravity); 0 above the
// surface.
double airy_relative_velocity(const double* a) {
  // Deep water ties the frequency to the wave number alone, as sqrt(kappa * g). The phase takes
  // its time from variable 3165.
  const double kappa = 2.0 * kPi / a[0];
  const double om = std::sqrt(kappa * a[4]);
  const double phi = kappa * a[2] - om * parser_variable(3165);
  const double amp = a[1] / 2.0;
  if (a[3] > amp * std::sin(phi)) return 0.0;
  const double u = std::exp(kappa * a[3]) * amp * om * std::cos(phi);
  // Only the first velocity component has the wave speed taken off; the other two enter the
  // product with the normal as they are.
  return (parser_variable(3155) - u) * parser_variable(3159) + parser_variable(3156) * parser_variable(3160) +
         parser_variable(3157) * parser_variable(3161);
}

// Pressure of a mine buried in dry soil on a face at the evaluation point:
// charge mass, charge position, surface level and an optional scale.
double mine_dry(const double* a, int n) {
  // Set before any test, so the word changes even when the pressure returned is 0.
  iglobal(w::pdomain_impulse) = 2;
  // The constants below are scaled by unit factors of this system, so a run without one cannot
  // continue.
  const int32_t sys = iglobal(w::unit_system);
  if (sys < 1) {
    error0(76, 0, 0, 0, 81, 1);
    stop_code(1);
  }
  auto f = [sys](int q) { return keyword::unit_factor(sys, q); };
  const double W = a[0];
  const double s = n >= 6 ? a[5] : 1.0;
  const double c = 2000.0 * f(7);
  const double kk = 60000.0 / std::cbrt(4.5e6 * W) / f(3);
  const double T = rglobal(w::time);
  const double x = parser_variable(3152), y = parser_variable(3153), z = parser_variable(3154);
  const double nx = parser_variable(3159), ny = parser_variable(3160), nz = parser_variable(3161);
  double r[3] = {x - a[1], y - a[2], z - a[3]};
  const double rl = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  // A point exactly at the charge keeps a zero direction vector. H is then 0 as well, and the load
  // test below returns 0.
  if (rl > 0.0)
    for (double& ri : r) ri /= rl;
  const double H = (z - a[3]) / f(2);
  // Arrival time of the load. Variable 3167 is taken off the distance, so the clock starts from
  // that variable's distance and not from the charge itself.
  const double t0 = rl * s / c - parser_variable(3167) * s / c;
  const double q = (r[0] * nx + r[1] * ny + r[2] * nz) / f(2);
  // Loads only a face that points down, lies above the charge, has been reached by the load and is
  // turned towards the charge. H above 0 also implies a positive distance and a positive vertical
  // direction component, which the divisions below rely on.
  if (!(nz < 0.0 && H > 0.0 && t0 < T && q <= 0.0)) return 0.0;
  const double lambda = std::max(kk / s, 0.2 * c / (rl * s));
  const double D = (a[4] - a[3]) / f(2);
  const double rho = std::sqrt((x - a[1]) * (x - a[1]) + (y - a[2]) * (y - a[2])) / f(2);
  const double A = 0.1352 * (1.0 + 0.778 * D / H);
  double F = 0.0;
  // Straight above the charge the general formula would be 0/0. The constant is its limit:
  // tanh(0.9589 u)/u tends to 0.9589 as u goes to 0, and 0.9589 to the power 3.25 is 0.8725.
  if (rho == 0.0) {
    F = 0.8725000023841858 * A;
  } else {
    const double K = D / (std::pow(H, 1.25) * std::pow(kPi * std::pow(0.0002984199963975698 * W, 2.0 / 3.0), 0.375) *
                          std::tanh(std::pow(2.2 * D / H, 1.5)));
    F = A * std::pow(std::tanh(0.958899974822998 * K * rho) / (K * rho), 3.25);
  }
  const double rz = r[2] / f(2);
  return q * q / (rz * rz) * lambda * std::sqrt(1600.0 * 4.5e6 * W / H) * F * f(3) * std::exp(-(T - t0) * lambda) *
         f(5);
}

// A comparison or logical operator of two values: 1 or 0. '=' compares as
// '==' and is noted in the attention log.
double compare(int code, double a, double b) {
  // With a NaN operand each comparison gives 0 except 905, which gives 1. Code 908, plain
  // equality, is served by the default branch.
  switch (code) {
    case 900: return (a != 0.0 && b != 0.0) ? 1.0 : 0.0;
    case 901: return (a != 0.0 || b != 0.0) ? 1.0 : 0.0;
    case 902:
      attention_create_log(18);
      attention_add_string("note", "In ~if clauses please use == and not = as comparison operator");
      attention_push_log();
      return a == b ? 1.0 : 0.0;
    case 903: return a > b ? 1.0 : 0.0;
    case 904: return a < b ? 1.0 : 0.0;
    case 905: return ((a != b) || std::isnan(a) || std::isnan(b)) ? 1.0 : 0.0;
    case 906: return a <= b ? 1.0 : 0.0;
    case 907: return a >= b ? 1.0 : 0.0;
    default: return a == b ? 1.0 : 0.0;
  }
}

// Slots count from 1 and carry a value and a kind. Kind 0 is empty, 3000 and up is an operand,
// 4000 marks a computed result and 109 separates matrix rows. A record is ten words or more:
// operand slots a and b, destination c, the code, a number added to a beforehand, a second slot
// range d..e, two element counts and a negate flag.
struct Machine {
  double v[kParserSlots + 1];
  int32_t k[kParserSlots + 1];
  double args[kParserMaxArguments];
  int nargs = 0;
  int f = 0;
  int user_id = 0;
  int diff = 0;
  double* result = nullptr;
  // Zero when the caller gave no real buffer. The result pointer then leads to a one-element
  // dummy, so each write to it is guarded by this count.
  int result_capacity = 0;
  // Room for script values on the way in. After a script call it holds the number the engine
  // handed back, which function_evaluate reads to recognise a list result.
  int script_capacity = 0;
  int context = 0;  // 1 while the curve input evaluates every function in advance

  int n = 0;  // slots in use
  // Checked by function_evaluate for the slots a record names, so the operations can index them
  // without testing again.
  bool valid(int s) const { return s >= 1 && s <= n; }

  // Gathers the operand slots of a..b into the argument list and empties them.
  void gather(int a, int b) {
    // The whole array is zeroed because operations read fixed positions such as args[4] whatever
    // was supplied; a missing argument therefore reads as 0. Operands beyond the array's size are
    // dropped, but their slots are still emptied.
    nargs = 0;
    for (int i = 0; i < kParserMaxArguments; ++i) args[i] = 0.0;
    for (int s = std::max(a, 1); s <= std::min(b, n); ++s) {
      if (k[s] >= 3000) {
        if (nargs < kParserMaxArguments) args[nargs++] = v[s];
        v[s] = 0.0;
        k[s] = 0;
      }
    }
  }

  // Call-style arguments: slots c..d, not emptied, at most 20.
  void gather_call(int c, int d) {
    // The slots stay filled because finish_call overwrites c and empties the rest of the range
    // afterwards.
    nargs = 0;
    for (int i = 0; i < kParserMaxArguments; ++i) args[i] = 0.0;
    for (int s = std::max(c, 1); s <= std::min(d, n) && nargs < kParserMaxArguments; ++s) {
      if (k[s] >= 3000) args[nargs++] = v[s];
    }
  }

  // Puts the value both in slot c and in the caller's first result, with the sign turned when the
  // call stood under a minus. Emptying c+1..d keeps the arguments from being collected later as
  // extra results.
  void finish_call(int c, int d, double r, int negate) {
    if (negate == 1) r = -r;
    if (result_capacity >= 1) result[0] = r;
    v[c] = r;
    k[c] = 4000;
    for (int s = c + 1; s <= std::min(d, n); ++s) {
      v[s] = 0.0;
      k[s] = 0;
    }
  }

  void clear_range(int a, int b) {
    for (int s = std::max(a, 1); s <= std::min(b, n); ++s) {
      v[s] = 0.0;
      k[s] = 0;
    }
  }

  // Codes 203 to 205 give a coordinate, 206 to 208 a velocity component and 209 the speed of the
  // node whose user id is x. The live arrays serve a normal evaluation, the raw node records a run
  // that is still reading decks.
  void node_quantity(int code, double x, int c) {
    if (iglobal(w::curve_cache) == 0) {
      const int i = node_u2i(nint(x), 0);
      const auto coord = db_segment(ip_node_coord);
      const auto velo = db_segment(ip_node_velo);
      // Three words per node: for internal number 3 the offset is 6, and code 204 reads word 7,
      // its second coordinate.
      const int64_t b = 3 * int64_t{i - 1};
      // Number 0 means an unknown id. It needs its own test because its offset of -3 would pass
      // the length check.
      if (i == 0 || b + 3 > coord.count) parser_fatal_id(274, user_id);
      if (code <= 205) {
        v[c] = coord[b + code - 203];
      } else if (b + 3 <= velo.count) {
        if (code <= 208) {
          v[c] = velo[b + code - 206];
        } else {
          v[c] = std::sqrt(velo[b] * velo[b] + velo[b + 1] * velo[b + 1] + velo[b + 2] * velo[b + 2]);
        }
      }
      return;
    }
    // Raw node records are used here for coordinates alone, so velocity codes leave slot c as it
    // was.
    if (code >= 206) return;
    if (iglobal(w::error_keyword) != 20000) return;
    // While decks are read: the first raw node record with the id.
    const int id = nint(x);
    const auto ids = db_segment(ip_ikey, 1);
    const auto reals = db_segment(ip_rkey, 1);
    // The shortest of the three sources limits the search. Real records are five words long with
    // the coordinates in the first three.
    const int64_t n = std::min<int64_t>({ip_pointer_count(1), ids.count, reals.count / 5});
    for (int64_t r = 0; r < n; ++r) {
      if (ids[r] == id) {
        v[c] = reals[5 * r + code - 203];
        return;
      }
    }
    parser_fatal_id(16, id);
  }

  // Codes 210 to 212 pick one force component and 213 the magnitude. Two tables with records of 50
  // and 100 words are searched in turn, and a hit in the second replaces one from the first.
  void contact_force(int code, double x, int c) {
    const int id = nint(x);
    bool found = false;
    double f3[3] = {0, 0, 0};
    {
      const auto ci = db_segment(ip_cont_idata);
      const auto cr = db_segment(ip_cont_rdata);
      const int64_t n = std::min<int64_t>({iglobal(w::contact_tasks), ci.count / 50, cr.count / 50});
      for (int64_t r = 0; r < n; ++r) {
        if (ci[50 * r] == id) {
          for (int q = 0; q < 3; ++q) f3[q] = cr[50 * r + 9 + q];
          found = true;
          break;
        }
      }
    }
    {
      const auto ci = db_segment(ip_csup_idat);
      const auto cr = db_segment(ip_csup_rdat);
      const int64_t n = std::min<int64_t>({iglobal(w::contact_count), ci.count / 100, cr.count / 100});
      for (int64_t r = 0; r < n; ++r) {
        if (ci[100 * r] == id) {
          for (int q = 0; q < 3; ++q) f3[q] = cr[100 * r + 12 + q];
          found = true;
          break;
        }
      }
    }
    if (!found) {
      // An unknown contact is tolerated while pass_counter is -1 or curves are being cached, and
      // slot c keeps its content. At other times it ends in an error.
      if (iglobal(w::pass_counter) == -1 || iglobal(w::curve_cache) != 0) return;
      parser_fatal(69);
    }
    v[c] = code == 213 ? std::sqrt(f3[0] * f3[0] + f3[1] * f3[1] + f3[2] * f3[2]) : f3[code - 210];
  }

  // Value of the curve or function named by user id in the argument list.
  void reference(int a, int b, int c) {
    // The first argument is the id and the second the point to evaluate at; with the id alone, the
    // current time is used.
    gather(a, b);
    const int id = nargs >= 1 ? nint(args[0]) : 0;
    const double at = nargs >= 2 ? args[1] : nargs == 1 ? rglobal(w::time) : 0.0;
    k[c] = 4000;
    iglobal(w::referenced_id) = id;
    // In this mode nothing is evaluated. The negated id stands in slot c in place of a value.
    if (iglobal(w::curve_cache) == -1) {
      v[c] = -id;
      return;
    }
    // Fields are looked up before curves, so an id used by both refers to the field.
    const int field = id != 0 ? field_u2i(id) : 0;
    if (field != 0) {
      // A field: its current value, or its id while pre-processing.
      v[c] = iglobal(w::curve_cache) == 1 ? -id : parser_variable(3000 + 200 + field);
      return;
    }
    const auto u2i = db_segment(ip_lc_u2i);
    const int ci = (id >= 1 && id <= u2i.count) ? u2i(id) : 0;
    const auto idat = db_segment(ip_lc_idat);
    const auto rdat = db_segment(ip_lc_rdat);
    if (ci < 1 || int64_t{ci} * 10 > std::min(idat.count, rdat.count)) parser_fatal_id(275, user_id);
    const int64_t rc = int64_t{ci - 1} * 10;
    double r = 0.0;
    // The target is evaluated afresh only when neither function is a differential one and the
    // target is not this function itself. Otherwise its last stored value is used, which lets a
    // differential equation refer to its own solution without evaluating itself again.
    if (diff == 0 && idat[rc + 6] == 0 && ci != f) {
      const auto val = db_segment(ip_lc_val);
      load_curve_1(idat.data(), rdat.data(), val.data(), ci, at, r, 0);
    } else {
      r = rdat[rc + 1];
    }
    const int64_t rf = int64_t{f - 1} * 10;
    // The type spreads from the referenced curve to this function. Reuse of a stored value in
    // function_evaluate is limited to type 2 and below for ordinary functions, so one that refers
    // to a higher type is evaluated again each time.
    if (rf + 10 <= idat.count && idat[rf + 3] >= 2) idat[rf + 3] = std::max(idat[rf + 3], idat[rc + 3]);
    // The inner evaluation cleared the referenced id word.
    iglobal(w::referenced_id) = id;
    v[c] = r;
  }

  void add_sub(const int32_t* r) {
    const int b = r[1], c = r[2], d = r[5], e = r[6];
    const double sign = r[3] == 100 ? 1.0 : -1.0;
    // A single value on the right is applied to the whole left range. Otherwise elements pair up
    // in order and row separators are stepped over on both sides: 1, 2, 3 minus 10, 20 leaves -9,
    // -18, 3.
    if (r[8] == 1) {
      const double x = v[d];
      for (int s = b; s <= c; ++s) v[s] += sign * x;
    } else {
      int m = d;
      for (int s = b; s <= c; ++s) {
        if (k[s] < 3000) continue;
        while (m <= e && k[m] < 3000) ++m;
        if (m > e) break;  // the other operand has no more elements
        v[s] += sign * v[m];
        ++m;
      }
    }
    // The right operand has been absorbed; left in place, its slots would be collected as further
    // results.
    clear_range(d, e);
  }

  void matrix_op(const int32_t* r) {
    const int code = r[3];
    // Work area: places 1 to 20 take the result, 21 to 40 the left operand and 41 to 60 the right
    // one. The transpose differs, reading from 1 and building from 41.
    const int b = r[1], c = r[2], d = r[5], e = r[6];
    const int neg = r[9];
    double w[kParserSlots + 1] = {};
    int32_t kinds[kParserSlots + 1] = {};
    if (code == 269) {
      int n = 21;
      for (int s = b; s <= c; ++s)
        if (k[s] >= 3001 && n <= 40) w[n++] = v[s];
      n = 41;
      for (int s = d; s <= e; ++s)
        if (k[s] >= 3001 && n <= 60) w[n++] = v[s];
      const int na = r[7], nb = r[8];
      int entries = 0;
      int32_t layout[kParserSlots];
      parser_matmul_msize(na, nb, entries, layout);
      // Operands as row-major matrices; a vector on the left is a row, on
      // the right a column.
      const double* A = &w[21];
      const double* B = &w[41];
      double out[9] = {};
      // Counts of 2 and 4 mean a vector or matrix of dimension 2; other counts are treated as
      // dimension 3.
      auto dim = [](int cnt) { return cnt == 2 || cnt == 4 ? 2 : 3; };
      const int n2 = dim(na);
      const bool av = na == 2 || na == 3, bv = nb == 2 || nb == 3;
      int rows = 0, cols = 0;
      if (av && bv) {  // outer product
        rows = cols = n2;
        for (int i = 0; i < n2; ++i)
          for (int j = 0; j < n2; ++j) out[i * n2 + j] = A[i] * B[j];
      } else if (av) {
        rows = 1;
        cols = n2;
        for (int j = 0; j < n2; ++j)
          for (int i = 0; i < n2; ++i) out[j] += A[i] * B[i * n2 + j];
      } else if (bv) {
        // Matrix times column vector. The product is laid out as a single row, so it carries no
        // row separators.
        rows = 1;
        cols = n2;
        for (int i = 0; i < n2; ++i)
          for (int j = 0; j < n2; ++j) out[i] += A[i * n2 + j] * B[j];
      } else {
        rows = cols = n2;
        for (int i = 0; i < n2; ++i)
          for (int j = 0; j < n2; ++j)
            for (int q = 0; q < n2; ++q) out[i * n2 + j] += A[i * n2 + q] * B[q * n2 + j];
      }
      int pos = 1, o = 0;
      for (int i = 0; i < rows; ++i) {
        // Rows are parted by kind 109. A 2 by 2 product takes five slots: two values, a separator
        // and two more values.
        if (i > 0) kinds[pos++] = 109;
        for (int j = 0; j < cols; ++j) {
          w[pos] = out[o++];
          kinds[pos++] = 4000;
        }
      }
      // Rewrites the whole stretch of both operands. Past the end of the product the kinds are 0,
      // which empties those slots even if a number stays behind in them.
      for (int s = b, q = 1; s <= e; ++s, ++q) {
        v[s] = neg == 1 ? -w[q] : w[q];
        k[s] = kinds[q];
      }
      return;
    }
    int m = 0;
    const int base = code == 270 ? 1 : 21;
    for (int s = b; s <= c; ++s)
      if (k[s] >= 3001 && m < 20) w[base + m++] = v[s];
    if (code == 270) {
      const int cnt = r[7];
      // Rows become columns: 1 2 3, 4 5 6, 7 8 9 turns into 1 4 7, 2 5 8, 3 6 9. The write-back
      // touches operand slots only, so the separators stay where they are.
      if (cnt == 9) {
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) w[41 + i * 3 + j] = w[1 + j * 3 + i];
      } else if (cnt == 4) {
        w[41] = w[1]; w[42] = w[3]; w[43] = w[2]; w[44] = w[4];
      } else {
        return;  // not a matrix: left unchanged
      }
      int q = 41;
      for (int s = b; s <= c; ++s)
        if (k[s] >= 3001) { v[s] = neg == 1 ? -w[q] : w[q]; ++q; }
      return;
    }
    // Rotation matrix from an axis of three numbers and an angle in degrees. The axis is scaled to
    // length 1 first. Axis 0, 0, 1 with 90 degrees gives, up to rounding, the rows 0 -1 0, 1 0 0
    // and 0 0 1.
    if (code == 271) {
      double ax = w[21], ay = w[22], az = w[23];
      const double len = std::sqrt(ax * ax + ay * ay + az * az);
      if (len > 0) { ax /= len; ay /= len; az /= len; }
      const double th = w[24] / kDegree;
      const double cs = std::cos(th), sn = std::sin(th), t = 1.0 - cs;
      const double R[9] = {t * ax * ax + cs, t * ax * ay - sn * az, t * ax * az + sn * ay,
                           t * ax * ay + sn * az, t * ay * ay + cs, t * ay * az - sn * ax,
                           t * ax * az - sn * ay, t * ay * az + sn * ax, t * az * az + cs};
      int pos = 1;
      for (int i = 0; i < 3; ++i) {
        if (i > 0) kinds[pos++] = 109;
        for (int j = 0; j < 3; ++j) {
          w[pos] = R[i * 3 + j];
          kinds[pos++] = 4000;
        }
      }
      // Eleven places are nine entries and two separators; the copy also stops at the end of the
      // source range.
      for (int s = b, q = 1; s <= c && q <= 11; ++s, ++q) {
        v[s] = neg == 1 ? -w[q] : w[q];
        k[s] = kinds[q];
      }
      return;
    }
    // 272: inverse
    if (m == 9) {
      // Adjugate divided by determinant, with entries in row order. The matrix must have a nonzero
      // determinant for the result to be finite.
      const double* a = &w[21];
      const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                         a[2] * (a[3] * a[7] - a[4] * a[6]);
      const double inv[9] = {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det,
                             (a[1] * a[5] - a[2] * a[4]) / det, (a[5] * a[6] - a[3] * a[8]) / det,
                             (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
                             (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det,
                             (a[0] * a[4] - a[1] * a[3]) / det};
      for (int q = 0; q < 9; ++q) w[1 + q] = inv[q];
    } else if (m == 4) {
      // For rows 4 7 and 2 6 the determinant is 10, and the result is 0.6 -0.7 and -0.2 0.4.
      const double D = w[21] * w[24] - w[22] * w[23];
      w[1] = w[24] / D; w[2] = -w[22] / D; w[3] = -w[23] / D; w[4] = w[21] / D;
    } else {
      return;  // not a matrix: left unchanged
    }
    int q = 1;
    for (int s = b; s <= c; ++s)
      if (k[s] >= 3001) { v[s] = neg == 1 ? -w[q] : w[q]; ++q; }
  }

  // Runs one record; returns false when the common epilogue is skipped.
  bool run(const int32_t* r) {
    const int a = r[0], b = r[1], c = r[2], code = r[3];
    const int d = r[5];
    // Taken before any slot is emptied, since several operations clear a or write to c when the
    // two may be the same slot.
    const double x = v[a];
    switch (code) {
      // The operand is cleared before the result is written; in the other order the result would
      // be lost whenever a and c coincide.
      case 5: v[a] = 0.0; v[c] = -x; return true;
      case 100: case 101: add_sub(r); return false;
      case 102: case 103: case 107: case 108: {
        const double y = v[d];
        // Codes 107 and 108 are the negated forms of 102 and 103. The single value in d applies to
        // each slot of b..c, which scales a whole vector or matrix.
        const double sign = (code == 107 || code == 108) ? -1.0 : 1.0;
        for (int s = b; s <= c; ++s) {
          if (code == 102 || code == 107) v[s] = sign * (v[s] * y);
          else if (code == 103) v[s] = y == 0.0 && !g_strict_division ? 0.0 : v[s] / y;
          else v[s] = -(v[s] / y);
        }
        clear_range(d, r[6]);
        return false;
      }
      case 104: {
        // Both operands are read and cleared first because c may be one of them. A negative base
        // with an exponent below 1 gives 0, so -8 to the power 1/3 is 0, while -2 to the power 3
        // is still -8.
        const double y = v[b];
        v[a] = 0.0;
        v[b] = 0.0;
        // x * x is the correctly rounded square, as pow gives it.
        v[c] = (x < 0 && y < 1) ? 0.0 : y == 2.0 ? x * x : std::pow(x, y);
        return true;
      }
      // These take degrees, so 90 gives a sine of 1; codes 257 to 259 are the same functions in
      // radians.
      case 200: v[c] = std::sin(x / kDegree); return true;
      case 201: v[c] = std::cos(x / kDegree); return true;
      case 202: v[c] = std::exp(x); return true;
      case 203: case 204: case 205: case 206: case 207: case 208: case 209:
        node_quantity(code, x, c);
        return true;
      case 210: case 211: case 212: case 213: contact_force(code, x, c); return true;
      case 214: case 215: {
        // Code 214 is the minimum and 215 the maximum. The starting values of 1e20 and -1e20 also
        // limit the result: a minimum never exceeds 1e20, which is what an empty range returns.
        double m = code == 214 ? 1e20 : -1e20;
        for (int s = a; s <= b; ++s) {
          if (k[s] < 3000) continue;
          if (code == 214 ? !(m < v[s]) : !(m > v[s])) m = v[s];
          v[s] = 0.0;
          k[s] = 0;
        }
        v[c] = m;
        k[c] = 4000;
        return true;
      }
      // Tests the sign bit, so 0 gives 1 and negative zero gives -1.
      case 216: v[c] = std::signbit(x) ? -1.0 : 1.0; return true;
      case 217: v[c] = x > 0 ? 1.0 : 0.0; return true;
      // Zero or negative input gives 0 instead of an infinity or NaN; the square root and the
      // base-10 logarithm do the same.
      case 218: v[c] = x > 0 ? std::log(x) : 0.0; return true;
      case 219: v[c] = std::fabs(x); return true;
      case 220: v[c] = std::erf(x); return true;
      case 227: v[c] = x > 0 ? std::sqrt(x) : 0.0; return true;
      case 228: case 229: case 230: {
        gather(a, b);
        const double A = args[0], t1 = args[1], t2 = args[2];
        // Smooth step from 0 to A between t1 and t2, with 229 and 230 its first and second time
        // derivatives. For A = 10, t1 = 0 and t2 = 2, at time 1 the step is 5 and its rate 10 *
        // 0.5 * 1.5708 = 7.854. Both derivatives are 0 outside the interval.
        const double w = kPi / (t2 - t1);
        double y = 0.0;
        if (code == 228) {
          const double t = parser_variable(3165);
          y = t < t1 ? 0.0 : t > t2 ? A : A * 0.5 * (1.0 - std::cos(w * (t - t1)));
        } else {
          const double T = rglobal(w::time);
          if (!(T < t1 || T > t2)) {
            y = code == 229 ? A * 0.5 * w * std::sin(w * (T - t1)) : A * 0.5 * w * w * std::cos(w * (T - t1));
          }
        }
        v[c] = y;
        k[c] = 4000;
        return true;
      }
      case 235: reference(a, b, c); return true;
      case 262: {
        // Stored time derivative of a curve or function.
        gather(a, b);
        const int id = nargs >= 1 ? nint(args[0]) : 0;
        const auto u2i = db_segment(ip_lc_u2i);
        const auto rdat = db_segment(ip_lc_rdat);
        const int ci = (id >= 1 && id <= u2i.count) ? u2i(id) : 0;
        if (ci < 1 || int64_t{ci} * 10 > rdat.count) parser_fatal_id(275, user_id);
        // This word is filled at the end of function_evaluate, so for a function it is the rate
        // from its latest stored evaluation.
        v[c] = rdat[int64_t{ci - 1} * 10 + 3];
        k[c] = 4000;
        return true;
      }
      case 243: {
        gather(a, b);
        // Passes the id on through the shared word, negated to tell it from the positive id that
        // an ordinary reference leaves there.
        iglobal(w::referenced_id) = nargs >= 1 ? -nint(args[0]) : 0;
        k[c] = 4000;
        return true;
      }
      case 264: {
        // Value map, interpolated linearly; 0 when no map has the id.
        gather(a, b);
        double query[4] = {};
        for (int q = 0; q < 4 && q < nargs; ++q) query[q] = args[q];
        double y = 0.0;
        get_map_value(query, y, 1);
        v[c] = y;
        k[c] = 4000;
        return true;
      }
      case 265: {
        gather(a, b);
        // The lookup fills a row of values, and the first is the result.
        double cell[21] = {};
        get_table_value(args, cell);
        v[c] = cell[0];
        k[c] = 4000;
        return true;
      }
      case 284: {
        gather(a, b);
        double y = 0.0;
        get_table_fcn_value(args, y);
        v[c] = y;
        k[c] = 4000;
        return true;
      }
      case 439: {
        gather(a, b);
        double y = 0.0;
        // In cache mode 1 the specimen routine is not called and the value is 0.
        if (iglobal(w::curve_cache) != 1) specimen_function(args[1], y);
        v[c] = y;
        k[c] = 4000;
        return true;
      }
      case 236: v[c] = std::tanh(x); return true;
      case 237: case 238: {
        gather(a, b);
        // Code 238 gives the surface elevation and 237 the velocity below it. Gravity is the
        // fourth argument for 238 but the fifth for 237, which needs the height in fourth place.
        const double L = args[0], H = args[1], px = args[2];
        const double g = code == 238 ? args[3] : args[4];
        const double t = parser_variable(3165);
        const double om = std::sqrt(g * 2.0 * kPi / L);
        const double phi = 2.0 * kPi * px / L - om * t;
        const double eta = 0.5 * H * std::sin(phi);
        if (code == 238) {
          v[c] = eta;
        } else {
          const double z = args[3];
          // Above the surface there is no water and the velocity is 0; below it the motion dies
          // out exponentially with depth.
          v[c] = z > eta ? 0.0 : om * 0.5 * H * std::exp(2.0 * kPi * z / L) * std::cos(phi);
        }
        k[c] = 4000;
        return true;
      }
      case 239: {
        gather(a, b);
        v[c] = airy_relative_velocity(args);
        k[c] = 4000;
        return true;
      }
      case 240: {
        gather(a, b);
        v[c] = mine_dry(args, nargs);
        k[c] = 4000;
        return true;
      }
      case 247: v[c] = parser_random_uniform(); k[c] = 4000; return true;
      case 252: v[c] = std::tan(x / kDegree); return true;
      case 257: v[c] = std::sin(x); return true;
      case 258: v[c] = std::cos(x); return true;
      case 259: v[c] = std::tan(x); return true;
      case 260: {
        // Floor built from truncation: -2.3 truncates to -2, which lies above x, and so becomes
        // -3, while 2.7 stays at 2. The limit test prevents an overflow at the smallest integer.
        int32_t n = nint(std::trunc(x));
        if (x < n && n > std::numeric_limits<int32_t>::min()) n -= 1;
        v[c] = through_single(n);
        return true;
      }
      case 261: v[c] = through_single(nint(x)); return true;
      case 266: {
        // For this operation word 5 is the end of the vector that starts in c. The sign is turned
        // before scaling, and a zero vector is left at zero because it has no direction.
        const int e = r[5];
        if (r[9] == 1)
          for (int s = c; s <= e; ++s)
            if (k[s] >= 3000) v[s] = -v[s];
        double sum = 0.0;
        for (int s = c; s <= e; ++s)
          if (k[s] >= 3000) sum += v[s] * v[s];
        const double len = std::sqrt(sum);
        if (len > 0)
          for (int s = c; s <= e; ++s)
            if (k[s] >= 3000) { v[s] /= len; k[s] = 4000; }
        return true;
      }
      case 267: case 268: {
        // Both vectors are packed one after the other into g, and their slots are emptied before
        // the result goes back into the same range.
        const int e = r[5];
        double g[kParserSlots];
        int m = 0;
        for (int s = c; s <= e; ++s) {
          if (k[s] >= 3000) g[m++] = v[s];
          v[s] = 0.0;
          k[s] = 0;
        }
        if (code == 267) {
          // The first half is multiplied by the second: 1, 2, 3 with 4, 5, 6 gives 4 + 10 + 18 =
          // 32. The cross product of the same pair is -3, 6, -3 and fills three slots from c.
          const int h = m / 2;
          double sum = 0.0;
          for (int i = 0; i < h; ++i) sum += g[i] * g[h + i];
          v[c] = r[9] == 1 ? -sum : sum;
          k[c] = 4000;
        } else {
          double w3[3] = {g[1] * g[5] - g[2] * g[4], g[2] * g[3] - g[0] * g[5], g[0] * g[4] - g[1] * g[3]};
          if (m < 6) w3[0] = w3[1] = w3[2] = 0.0;
          for (int q = 0; q < 3; ++q) {
            v[c + q] = r[9] == 1 ? -w3[q] : w3[q];
            k[c + q] = 4000;
          }
        }
        return true;
      }
      case 269: case 270: case 271: case 272: matrix_op(r); return false;
      // Arcsine and arccosine give NaN for input outside -1 to 1. Codes 273 to 275 answer in
      // degrees and 276 to 278 in radians.
      case 273: v[c] = std::asin(x) * kDegree; return true;
      case 274: v[c] = std::acos(x) * kDegree; return true;
      case 275: v[c] = std::atan(x) * kDegree; return true;
      case 276: v[c] = std::asin(x); return true;
      case 277: v[c] = std::acos(x); return true;
      case 278: v[c] = std::atan(x); return true;
      case 279: v[c] = x > 0 ? std::log10(x) : 0.0; return true;
      case 280: {
        gather(a, b);
        // Gives 1 when all arguments round to the same integer as the first: 2.4, 2 and 1.6 count
        // as equal. Fewer than two arguments also give 1.
        double y = 1.0;
        if (nargs >= 2) {
          const int32_t k1 = nint(args[0]);
          for (int i = 1; i < nargs; ++i)
            if (nint(args[i]) != k1) { y = 0.0; break; }
        }
        v[c] = y;
        k[c] = 4000;
        return true;
      }
      case 281: case 282: {
        gather(a, b);
        // Normal quantile from mean, deviation and probability; 282 returns its exponential, the
        // log-normal form. The probability is held to 0..1, and NaN becomes 1 through the negated
        // test. A mean of 10 with probability 0.5 gives 10 for any finite deviation.
        double p = args[2];
        if (!(p < 1.0)) p = 1.0;
        if (p <= 0.0) p = 0.0;
        double y = 1.4142135623730951 * inverf(2.0 * p - 1.0);
        // The optional fourth argument limits how many deviations a sample may lie from the mean.
        const double cap = nargs == 4 ? args[3] : 1e20;
        if (std::fabs(y) > cap) y = y * cap / std::fabs(y);
        const double q = args[0] + args[1] * y;
        v[c] = code == 281 ? q : std::exp(q);
        k[c] = 4000;
        return true;
      }
      case 283:
        gather(a, b);
        v[c] = cubic_root_max(args[0], args[1], args[2], args[3]);
        k[c] = 4000;
        return true;
      case 303: {
        gather(a, b);
        // The result takes the sign of the first argument: -7 and 3 give -1, not 2.
        v[c] = std::fmod(args[0], args[1]);
        k[c] = 4000;
        return true;
      }
      case 304: {
        // Ceiling, the counterpart of code 260: 2.3 becomes 3 and -2.3 stays at -2, with the
        // largest integer guarded against overflow.
        int32_t n = nint(std::trunc(x));
        if (static_cast<double>(n) < x && n < std::numeric_limits<int32_t>::max()) n += 1;
        v[c] = through_single(n);
        return true;
      }
      case 454: {
        gather_call(c, d);
        // The first argument selects the kind and the others are passed on from position 0. During
        // caching the routine is not called and the value is 0.
        const double y = iglobal(w::curve_cache) != 0 ? 0.0 : fuser(nint(args[0]), args + 1, std::max(nargs - 1, 0));
        finish_call(c, d, y, r[9]);
        return true;
      }
      case 456: {
        gather_call(c, d);
        const int i = nint(args[0]);
        double y = 0.0;
        // Entry 101 names the element whose integration point is evaluated.
        const int element = nint(parser_variable(3101));
        if (element != 0) {
          // With no element named, the value comes from entry 220 + i of the variable table; an i
          // outside the table leaves 0.
          get_history_variable(element, nint(parser_variable(3102)), nint(parser_variable(3103)), i, y);
        } else if (i >= 1 && 220 + i <= 900) {
          y = parser_variable(3000 + 220 + i);
        }
        finish_call(c, d, y, r[9]);
        return true;
      }
      case 500: {
        const int m = k[a];
        // The kind of slot a encodes which parameter is meant, with 20 values per entry. Kind 4021
        // gives entry 2, and index 3 in slot b then reads value word 22, counted from 0.
        const int entry = (m - 4001) / 20 + 1;
        const int idx = nint(v[b]);
        const ParameterTable pt = parameter_table();
        // The index must lie within both the parameter's size and the 20 stored values; otherwise
        // it would reach into the next parameter.
        if (m < 4001 || entry > parameter_count() || idx < 1 ||
            idx > std::min(pt.size[static_cast<size_t>(entry - 1)], kParmValues)) {
          // An element outside the parameter.
          parser_fatal(258);
        }
        v[c] = pt.value[20 * static_cast<size_t>(entry - 1) + static_cast<size_t>(idx - 1)];
        k[a] = 4000;
        k[b] = 0;
        return true;
      }
      case 611: case 612: {
        gather(a, b);
        const int n = nint(args[0]);
        double y = 0.0;
        // Variable table entries above 250 for code 611 and above 260 for 612: n = 3 reads entry
        // 253 or 263. While curves are cached the result is 0.
        const int entry = (code == 611 ? 250 : 260) + n;
        if (iglobal(w::curve_cache) == 0 && entry >= 1 && entry <= 900) y = parser_variable(3000 + entry);
        if (result_capacity >= 1) result[0] = y;
        v[c] = y;
        k[c] = 4000;
        return true;
      }
      case 491: {
        gather_call(c, d);
        finish_call(c, d, expr_sensor_history(args[0], args[1]), r[9]);
        return true;
      }
      case 226: {
        const double arg[1] = {x};
        v[c] = expr_model_list(226, arg, 1, user_id, context);
        k[c] = 4000;
        return true;
      }
      case 248: case 249: case 250: case 251: case 603: case 614:
        v[c] = expr_model_plain(code);
        k[c] = 4000;
        return true;
      case 242: case 254: case 255: case 481: case 482: case 483: case 484: case 486: case 487: case 490: case 604:
      case 605: case 606: case 607: case 613: case 615: case 616: case 617: case 618: {
        // Codes 242, 254 and 255 share the call but do not write the caller's first result
        // directly.
        gather(a, b);
        const double y = expr_model_list(code, args, nargs, user_id, context);
        if (code != 242 && code != 254 && code != 255 && result_capacity >= 1) result[0] = y;
        v[c] = y;
        k[c] = 4000;
        return true;
      }
      default:
        break;
    }
    if ((code >= 221 && code <= 225) || (code >= 231 && code <= 234) || code == 253 || code == 256 ||
        code == 263 || (code >= 401 && code <= 420) || (code >= 433 && code <= 438) || (code >= 440 && code <= 442) ||
        (code >= 421 && code <= 429) || (code >= 443 && code <= 445) || (code >= 446 && code <= 453) || code == 455 || (code >= 457 && code <= 459) || (code >= 461 && code <= 463) ||
        (code >= 485 && code <= 489) || (code >= 492 && code <= 498) || code == 601 || (code >= 608 && code <= 610) ||
        (code >= 244 && code <= 246) || (code >= 430 && code <= 432)) {
      double y = 0.0;
      // A false return means that no value was produced, and slot c keeps its content. Codes 430
      // to 432 also keep the kind that the slot already had.
      if (expr_model_unary(code, x, user_id, y)) {
        v[c] = y;
        if (code < 430 || code > 432) k[c] = 4000;
      }
      return true;
    }
    if (code >= 2000 && code <= 3000) {
      ParserScriptEngine* engine = parser_script_engine();
      // Script functions need a registered engine, which this code looks up at each call.
      if (engine == nullptr) parser_fatal(186);
      gather_call(c, d);
      // Room is the smaller of what the script and the caller allow. A caller without a buffer
      // gets one scratch place, so the engine can still return a single value.
      int cap = std::min(script_capacity, result_capacity);
      double scratch[1] = {0.0};
      double* out = result_capacity >= 1 ? result : scratch;
      if (result_capacity < 1) cap = std::min(cap, 1);
      engine->run(code - 2000, nargs, args, cap, out);
      // The count is kept because the engine writes its list straight into the caller's buffer,
      // and function_evaluate must then not collect slots over it.
      script_capacity = cap;
      double y = out[0];
      if (r[9] == 1) {
        y = -y;
        out[0] = y;
      }
      v[c] = y;
      k[c] = 4000;
      for (int s = c + 1; s <= std::min(d, n); ++s) {
        v[s] = 0.0;
        k[s] = 0;
      }
      return true;
    }
    // Comparison and logical operators give 1 or 0.
    if (code >= 900 && code <= 908) {
      // The operator token between the operands is emptied too. Left standing, it would make
      // function_evaluate take the finished expression for an unresolved logical clause.
      v[c] = compare(code, x, v[b]);
      k[c] = 4000;
      // The operator between the two is consumed with them.
      for (int s = std::min(a, b) + 1; s < std::max(a, b); ++s)
        if (k[s] >= 900 && k[s] <= 908) k[s] = 0;
      return true;
    }
    // Codes without an operation of their own: the epilogue only.
    return true;
  }
};

// Comparison pass then logical pass over the tokens of one range.
void reduce_range(int32_t* code, double* val, int lo, int hi) {
  auto is_cmp = [](int c) { return c >= 902 && c <= 908; };
  auto is_log = [](int c) { return c == 900 || c == 901; };
  // Comparisons go first so that they bind tighter than the logical operators. In 1 < 2 and 3 > 5,
  // the first pass leaves 1 and 0, and the second joins them to 0. "And" and "or" rank equally and
  // run from left to right.
  for (int pass = 0; pass < 2; ++pass) {
    int left = -1;
    int op = -1;
    for (int i = lo; i <= hi; ++i) {
      const int c = code[i];
      if (c >= 3000) {
        if (left < 0) {
          left = i;
        } else if (op >= 0) {
          const double a = val[left], b = val[i];
          double r = 0.0;
          switch (code[op]) {
            case 902:
              attention_create_log(18);
              attention_add_string("note", "In ~if clauses please use == and not = as comparison operator");
              attention_push_log();
              r = a == b;
              break;
            case 908: r = a == b; break;
            case 903: r = a > b; break;
            case 904: r = a < b; break;
            case 905: r = (a != b) || std::isnan(a) || std::isnan(b); break;
            case 906: r = a <= b; break;
            case 907: r = a >= b; break;
            case 900: r = (a != 0.0 && b != 0.0) ? 1.0 : 0.0; break;
            case 901: r = (a != 0.0 || b != 0.0) ? 1.0 : 0.0; break;
            default: break;
          }
          // The result replaces the left operand, whose kind stays 3000 or above, so later steps
          // see it as an ordinary operand.
          val[left] = r;
          code[op] = 0;
          val[op] = 0.0;
          code[i] = 0;
          val[i] = 0.0;
          op = -1;
          // A finished comparison does not become the left side of the next one. In the logical
          // pass the result is kept, so a chain of conditions accumulates.
          if (pass == 0) left = -1;
        } else {
          left = i;
        }
      } else if (pass == 0 ? is_cmp(c) : is_log(c)) {
        op = i;
      }
    }
  }
}

}  // namespace

// An empty clause counts as true. The caller's tokens are copied, since reducing them overwrites
// codes and values.
int if_clause(const int32_t* codes, const double* values, int n) {
  if (n < 1) return 1;
  n = std::min(n, kParserSlots);
  int32_t c[kParserSlots];
  double v[kParserSlots];
  for (int i = 0; i < n; ++i) {
    c[i] = codes[i];
    v[i] = values[i];
  }
  for (;;) {
    // The first closing bracket and the nearest opening one before it enclose an innermost group.
    // Each round removes one closing bracket, so the loop ends, and the reduced group then serves
    // as a plain operand for the level around it.
    int close = -1;
    for (int i = 0; i < n; ++i)
      if (c[i] == 1001) { close = i; break; }
    int open = -1;
    const int upto = close >= 0 ? close : n;
    for (int i = 0; i < upto; ++i)
      if (c[i] == 1000) open = i;
    // Without brackets left, the whole row is reduced once more to join the group results.
    if (close < 0) {
      if (open < 0) reduce_range(c, v, 0, n - 1);
      break;
    }
    const int lo = open >= 0 ? open + 1 : 0;
    if (open >= 0) c[open] = 0;
    c[close] = 0;
    reduce_range(c, v, lo, close - 1);
  }
  // The last operand still standing decides, and any nonzero value is true. With no operand at all
  // the clause stays true.
  bool result = true;
  for (int i = 0; i < n; ++i)
    if (c[i] >= 3000) result = v[i] != 0.0;
  return result ? 1 : 0;
}

// Looks for any of n operation codes in the compiled records of a function, without running it. An
// unknown function or an empty code list gives 0.
int forbidden_operation(int function_id, int n, const int32_t* codes) {
  const FunctionStore fs = function_store();
  if (function_id < 1 || function_id > fs.functions || n < 1) return 0;
  const int count = fs.length[static_cast<size_t>(function_id - 1)];
  // Each function owns a block of fixed size, so its start follows from its number alone. The code
  // is word 3 of a record.
  const int32_t* block = &fs.oper[static_cast<size_t>(function_id - 1) * kParserSlots * kParserRecordWords];
  for (int r = 0; r < std::min(count, kParserRecords); ++r)
    for (int i = 0; i < n; ++i)
      if (block[r * kParserRecordWords + 3] == codes[i]) return 1;
  return 0;
}

int script_call_operation(int function_id) {
  const FunctionStore fs = function_store();
  if (function_id < 1 || function_id > fs.functions) return 0;
  const int count = fs.length[static_cast<size_t>(function_id - 1)];
  const int32_t* block = &fs.oper[static_cast<size_t>(function_id - 1) * kParserSlots * kParserRecordWords];
  for (int r = 0; r < std::min(count, kParserRecords); ++r) {
    const int32_t code = block[r * kParserRecordWords + 3];
    // The same code range that run hands to the script engine.
    if (code >= 2000 && code <= 3000) return 1;
  }
  return 0;
}

double parser_variable(int code) {
  // Codes up to 3900 are stored from one base and higher ones from another. A word outside the
  // global block reads as 0 and raises no error.
  const int word = code <= 3900 ? code + kParserVariableBase : code + kParserIndexedBase;
  return (word >= 1 && word <= rglobal_words) ? rglobal(word) : 0.0;
}

void parser_set_variable(int k, double value) {
  // Entry k is what parser_variable returns for code 3000 + k, as long as k is at most 900.
  const int word = 3000 + k + kParserVariableBase;
  if (k >= 1 && word <= rglobal_words) rglobal(word) = value;
}

// The depth goes down only when an evaluation reaches its end, so one abandoned midway leaves its
// number listed and would later look like a function calling itself.
void parser_evaluate_reset() { active().depth = 0; }

double fuser(int kind, const double* arguments, int count) {
  // Kind 1 returns its first argument unchanged, and a kind other than 1 or 2 gives 0. Absent
  // arguments count as 0.
  if (kind == 1) return count >= 1 ? arguments[0] : 0.0;
  if (kind == 2) {
    // Node given by user id: a * b * its x velocity.
    const int id = nint(count >= 1 ? arguments[0] : 0.0);
    const int i = node_u2i(id, 0);
    const auto velo = db_segment(ip_node_velo);
    if (i == 0 || 3 * int64_t{i} > velo.count) {
      error_code(76, -1, -1, -1);
      parser_fatal_id(16, id);
    }
    const double a = count >= 2 ? arguments[1] : 0.0;
    const double b = count >= 3 ? arguments[2] : 0.0;
    return a * b * velo[3 * int64_t{i - 1}];
  }
  return 0.0;
}

int function_derivative(int user_id) {
  // Second integer field of the first *FUNCTION command with that id.
  const int64_t w = ip_pointer(76, 2);
  if (w < 2) return 0;
  const auto ik = db_segment(ip_ikey, 76);
  const int64_t n = std::min<int64_t>(ip_pointer_count(76), ik.count / w);
  for (int64_t r = 0; r < n; ++r)
    if (ik[r * w] == user_id) return ik[r * w + 1];
  return 0;
}

std::string parser_active_function_text() {
  const ActiveFunctions& act = active();
  if (act.depth < 1) return {};
  const int f = act.ids[act.depth - 1];
  const auto idat = db_segment(ip_lc_idat);
  const int64_t rec = int64_t{f - 1} * 10;
  // Messages show the user's id when a curve record exists; otherwise the internal number stands
  // in.
  const int user_id = f >= 1 && rec + 10 <= idat.count ? idat[rec] : f;
  std::string text = "*FUNCTION " + std::to_string(user_id);
  // The first *FUNCTION command with that id, at its first line.
  const int64_t w = ip_pointer(76, 2);
  const auto ik = db_segment(ip_ikey, 76);
  const auto pos = db_segment(ip_ipos, 76);
  const int64_t n = w >= 1 ? std::min<int64_t>(ip_pointer_count(76), ik.count / w) : 0;
  for (int64_t r = 0; r < n; ++r) {
    // Positions take three words per command, the first two being file and line. A command without
    // a stored position is passed over, and the text then ends after the id.
    if (ik[r * w] != user_id || 3 * (r + 1) > pos.count) continue;
    const int32_t file = pos[3 * r], line = pos[3 * r + 1];
    const auto files = db_segment(ip_file_list);
    text += " at line " + std::to_string(line);
    if (file >= 1 && 200 * int64_t{file} <= files.count)
      text += " in file " + std::string(korvane::trim(std::string_view(files.data() + 200 * (file - 1), 100)));
    break;
  }
  return text;
}

// Finds the first raw node record with the id. The index counts from 1; 0 means not found, and the
// coordinates are then left untouched.
void get_node_coordinate_init(int user_id, int& index, double* coordinates) {
  index = 0;
  const auto ik = db_segment(ip_ikey, 1);
  const auto rk = db_segment(ip_rkey, 1);
  const int64_t n = std::min<int64_t>({ip_pointer_count(1), ik.count, rk.count / 5});
  for (int64_t k = 0; k < n; ++k) {
    if (ik[k] != user_id) continue;
    index = static_cast<int>(k + 1);
    for (int i = 0; i < 3; ++i) coordinates[i] = rk[5 * k + i];
    return;
  }
}

// Loads the tokens of one function into a Machine, replaces parameter and variable references by
// numbers, runs the records in order and collects the operands that remain. Depending on list_mode
// they come back as reals or as integers, and the first real is stored in the curve record for
// later calls.
void function_evaluate(int function_id, double* values, int32_t* ivalues, int capacity,
                       int list_mode, int surface, int cache_mode, int script_capacity,
                       int value_limit, int* written) {
  if (written) *written = 0;
  const int f = function_id;
  const auto ftype = db_segment(ip_function_type);
  const auto frval = db_segment(ip_function_rval);
  const auto flength = db_segment(ip_function_length);
  const auto foper = db_segment(ip_function_oper);
  // A function owns kParserSlots tokens and that many records' worth of operation words. The
  // pointers formed below are used without further checks, so the blocks must fit first.
  if (f < 1 || f > flength.count || int64_t{f} * kParserSlots > std::min(ftype.count, frval.count) ||
      int64_t{f} * kParserSlots * kParserRecordWords > foper.count) {
    parser_fatal_id(143, f);
  }
  ActiveFunctions& act = active();
  for (int i = 0; i < act.depth; ++i) {
    // Functions that refer to each other would never end.
    if (act.ids[i] == f) parser_fatal_id(143, f);
  }
  if (act.depth >= kMaxDepth) parser_fatal_id(143, f);

  iglobal(w::referenced_id) = 0;
  const auto idat = db_segment(ip_lc_idat);
  const auto rdat = db_segment(ip_lc_rdat);
  const int64_t rec = int64_t{f - 1} * 10;
  // Only a curve record of type 2 or higher belongs to a function. Without one the function still
  // evaluates, but no value or rate is kept for it.
  const bool has_record = rec + 10 <= std::min(idat.count, rdat.count) && idat[rec + 3] >= 2;
  const int type = has_record ? idat[rec + 3] : 0;
  const int diff = has_record ? idat[rec + 6] : 0;
  const int user_id = has_record ? idat[rec] : f;
  iglobal(w::error_instance) = f;

  // The optional limit can lower the caller's capacity but not raise it.
  const int limit = value_limit > 0 ? std::min(value_limit, capacity) : capacity;
  double dummy_real[1] = {0.0};
  int32_t dummy_int[1] = {0};
  double* res = values != nullptr ? values : dummy_real;
  int32_t* ires = ivalues != nullptr ? ivalues : dummy_int;
  const int rcap = values != nullptr ? limit : 0;
  const int icap = ivalues != nullptr ? limit : 0;

  const double now = rglobal(w::time);
  // The stored value is reused for a second request at the same time. For differential functions
  // this is essential, since evaluating again would integrate the same step twice. Others qualify
  // only after the start time, at type 2 or below, and when they do not read the model.
  if (cache_mode == 0 && has_record && now == rdat[rec + 5] &&
      (diff > 0 || (now > rglobal(w::start_time) && type <= 2 && !expr_reads_model(f)))) {
    if (rcap >= 1) res[0] = rdat[rec + 1];
    return;
  }

  Machine m;
  m.f = f;
  m.user_id = user_id;
  m.diff = diff;
  m.result = res;
  m.result_capacity = rcap;
  m.script_capacity = script_capacity;
  m.context = surface;
  // Records name the slots of the tokens and at most the empty slot after
  // the last operand; the slots after those are not loaded.
  const int64_t base = int64_t{f - 1} * kParserSlots;
  // Counts down to the last non-empty token so that short functions load few slots. Two 32-bit
  // kinds are tested as one 64-bit word, copied with memcpy so that alignment does not matter.
  int N = kParserSlots;
  {
    // Last non-empty token, two kinds at a time.
    const int32_t* kinds = &ftype[base];
    while (N >= 2) {
      uint64_t pair;
      std::memcpy(&pair, kinds + N - 2, sizeof pair);
      if (pair != 0) break;
      N -= 2;
    }
    while (N > 0 && kinds[N - 1] == 0) --N;
  }
  // With five tokens, seven slots are loaded. A record that names a slot beyond these fails the
  // valid test before it runs.
  const int loaded = std::min(N + 2, kParserSlots);
  std::memcpy(&m.v[1], &frval[base], sizeof(double) * static_cast<size_t>(loaded));
  std::memcpy(&m.k[1], &ftype[base], sizeof(int32_t) * static_cast<size_t>(loaded));
  m.n = loaded;
  m.v[0] = 0.0;
  m.k[0] = 0;
  bool have_parameters = false;
  db_view<double> pvalue;
  db_view<int32_t> pused, ptype;
  for (int s = 1; s <= N; ++s) {
    const int kind = m.k[s];
    if (kind >= 4001) {
      if (!have_parameters) {
        pvalue = db_segment(ip_parm_value);
        pused = db_segment(ip_parm_used);
        ptype = db_segment(ip_parm_type);
        have_parameters = true;
      }
      const int j = kind - 4000;
      // Kind 4023 gives j = 23, which is entry 2 and its third value, stored at index 22.
      const int p = (j - 1) / 20 + 1;
      if (p > parameter_count()) parser_fatal(258);
      const int64_t p0 = p - 1;
      // Such a parameter is not a number to compute with: up to 20 stored words are copied out as
      // they are and evaluation ends. The function has not been entered in the active list yet, so
      // nothing needs undoing.
      if (ptype[p0] == 2) {
        const int n = std::min(20, rcap);
        for (int i = 0; i < n; ++i) res[i] = pvalue[20 * p0 + i];
        iglobal(w::compiled_value_count) = 20;
        return;
      }
      pused[p0] = 1;
      m.v[s] = pvalue[int64_t{j} - 1];
    } else if (kind >= 3001 && kind <= 3999) {
      m.v[s] = parser_variable(kind);
    }
  }

  const int count = flength[f - 1];
  const int32_t* block = &foper[int64_t{f - 1} * kParserSlots * kParserRecordWords];
  double first = 0.0;
  bool have_first = false;
  bool update = false;

  // Entered only after the early returns above, so that each entry is matched by the decrement at
  // the end.
  act.ids[act.depth++] = f;
  if (count == 0 && list_mode == 0) {
    // No records: collect the resolved slots.
    if (rcap >= 1) res[0] = 0.0;
    int n = 0;
    int rows = 1;
    // Differential functions and cache mode 2 need a single number, so collection stops after the
    // first.
    const bool one = cache_mode == 2 || diff != 0;
    for (int s = 1; s <= N && n < rcap; ++s) {
      if (m.k[s] == 109) ++rows;
      if (m.k[s] > 3000) {
        res[n++] = m.v[s];
        if (one) break;
      }
    }
    iglobal(w::result_count) = n;
    iglobal(w::result_rows) = rows;
    if (n > 0) {
      first = res[0];
      have_first = true;
    }
    update = cache_mode != 2 && diff != 0;
  } else {
    for (int i = 0; i < std::max(count, 0) && i < kParserRecords; ++i) {
      const int32_t* r = block + i * kParserRecordWords;
      // A record with no operand slot ends the list, even if the stored count is higher.
      if (r[0] == 0) break;
      bool ok = m.valid(r[0]) && m.valid(r[2]) && (r[1] == 0 || m.valid(r[1]));
      for (int w = 5; w <= 6; ++w) ok = ok && (r[w] == 0 || m.valid(r[w]));
      if (!ok) parser_fatal(49);
      // Word 4 is a whole number that is added to the first operand before the operation sees it.
      m.v[r[0]] += static_cast<double>(r[4]);
      // The common epilogue empties the operands the operation consumed, except one that also
      // holds the result. Operations that manage their own ranges return false to keep it from
      // touching their slots.
      if (m.run(r)) {
        if (r[0] != r[2]) m.k[r[0]] = 0;
        if (r[1] != 0 && r[1] != r[2]) m.k[r[1]] = 0;
      }
    }
    if (list_mode == 1) {
      bool logical = false;
      for (int s = 1; s <= N; ++s)
        if (m.k[s] >= 900 && m.k[s] <= 908) logical = true;
      // Operators still present mean an if clause: if_clause settles it, and the single 0 or 1
      // goes to the integer result.
      if (logical) {
        if (rcap >= 1) res[0] = 0.0;
        if (icap >= 1) ires[0] = if_clause(&m.k[1], &m.v[1], N);
        if (written && icap >= 1) *written = 1;
      } else {
        // Builds an integer list in which kind 105 between two operands means a range: 3, range, 6
        // gives 3 4 5 6. A falling range such as 6 to 3 yields just its first number. Filling
        // stops when the caller's room is used up.
        int c = 0;
        for (int s = 1; s <= N; ++s) {
          if (m.k[s] < 3000) continue;
          if (c + 1 > icap) break;
          const int32_t kv = nint(m.v[s]);
          ires[c++] = kv;
          int q = s + 1;
          while (q <= N && m.k[q] < 3000 && m.k[q] != 105) ++q;
          if (q <= N && m.k[q] == 105) {
            int pv = q + 1;
            while (pv <= N && m.k[pv] < 3000) ++pv;
            if (pv <= N) {
              const int32_t ev = nint(m.v[pv]);
              // The counter has 64 bits so that a range ending at the largest integer still
              // terminates.
              for (int64_t x = static_cast<int64_t>(kv) + 1; x <= ev && c + 1 <= icap; ++x) ires[c++] = static_cast<int32_t>(x);
              s = pv;
            }
          }
        }
        if (written) *written = c;
      }
    } else if (m.script_capacity > 1) {
      // The script has already placed its values in the caller's buffer, so the slots are not
      // collected.
      iglobal(w::result_count) = m.script_capacity;
      iglobal(w::result_rows) = 1;
      if (rcap >= 1) {
        first = res[0];
        have_first = true;
      }
      update = cache_mode != 2;
    } else {
      iglobal(w::result_count) = 0;
      iglobal(w::result_rows) = 1;
      int n = 0;
      int rows = 1;
      bool sep = false;
      for (int s = 1; s <= N; ++s) {
        if (m.k[s] == 109) {
          ++rows;
          sep = true;
        } else if (m.k[s] >= 3000) {
          // Counting goes on past the caller's room, but only values that fit are stored.
          if (n < rcap) res[n] = m.v[s];
          ++n;
          if (cache_mode == 2 && n >= 1) break;
        }
      }
      if (n > 0) {
        // Values past the caller's room are refused, not written.
        iglobal(w::result_count) = std::min(n, rcap);
        if (sep) iglobal(w::result_rows) = rows;
        if (rcap >= 1) {
          first = res[0];
          have_first = true;
        }
      }
      update = cache_mode != 2;
    }
  }
  --act.depth;

  if (update && has_record && have_first) {
    const double dt = rglobal(w::dt);
    const double F = rdat[rec + 1];
    const double dF = rdat[rec + 3];
    const double x = first;
    if (diff == 0) {
      // The value is replaced at each evaluation, but the rate only when time has moved on; a
      // repeat at the same time would otherwise measure no change. From 2 to 2.5 with a step of
      // 0.1 the rate is 5.
      rdat[rec + 1] = x;
      if (now > rdat[rec + 5]) {
        rdat[rec + 3] = (x - F) / std::max(dt, 1e-20);
        rdat[rec + 5] = now;
      }
    } else if (diff == 1) {
      // The expression is a first derivative, integrated by one explicit step: value 2, derivative
      // 3 and step 0.1 give 2.3. The caller receives the integral and the derivative is kept as
      // the rate.
      const double xn = F + dt * x;
      if (rcap >= 1) res[0] = xn;
      rdat[rec + 1] = xn;
      rdat[rec + 3] = x;
      rdat[rec + 5] = now;
    } else if (diff == 2) {
      // For a second derivative the rate is advanced first and the new rate then moves the value.
      // With value 0, rate 1, expression 4 and step 0.5, the rate becomes 3 and the value 1.5.
      const double dn = dF + dt * x;
      const double xn = F + dt * dn;
      if (rcap >= 1) res[0] = xn;
      rdat[rec + 1] = xn;
      rdat[rec + 3] = dn;
      rdat[rec + 5] = now;
    } else {
      // Other orders are not integrated; the time stamp alone is set, so a repeat at this time
      // returns the stored value.
      rdat[rec + 5] = now;
    }
  }
}
