/*
 * Turns deck field text into numbers, keeping the named values it may refer to in stores keyed by
 * scope. evaluate() strips square brackets, then replaces constants, %names and rnd in the text,
 * wraps degree arguments, and compiles what is left with the expression engine. Setters write to a
 * store and, when the target is the current scope, also bind the stored value's address to the
 * engine's symbol table, so entries must be unbound before they are erased. The table() function
 * has no evaluator argument and finds the live matrices through two global pointers, which
 * evaluate() sets afresh on each call.
 */
#include "input_parser/expression_evaluator.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <set>

#include "input_parser/entity_type.h"

namespace input_parser {

std::string* g_current_scope = nullptr;
ScopedStore<Matrix>* g_scoped_matrices = nullptr;

namespace {

// Getters that return by value have no way to report a miss, so they end the process here with
// status 1. Callers that can cope with a missing name ask the matching has... method first.
[[noreturn]] void fatal(const std::string& what, const std::string& name) {
  std::cerr << what << name << std::endl;
  std::cout.flush();
  std::exit(1);
}

// Ends a %name in the text scans. '(' is not in the list because replaceVariables treats it as the
// start of an index, as in %v(2).
bool isNameTerminator(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case '!': case ')': case '*': case '+': case ',': case '-': case '/':
    case '<': case '=': case '>': case '^':
      return true;
    default:
      return false;
  }
}

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, since the negative
// branch rounds the magnitude and then restores the sign.
double roundHalfAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// Saturates instead of casting directly, because converting an out-of-range double to an integer
// is undefined in C++. For example 1e12 becomes 2147483647.
int32_t toInt32(double v) {
  // NaN is the one value unequal to itself; it maps to 0 here because it would slip past both
  // range tests below.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Matches name(index) as a whole: name = [A-Za-z_]\w*, index without brackets.
bool matchIndexed(const std::string& token, std::string& name, std::string& index) {
  if (token.empty() || !(std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '_')) return false;
  size_t i = 1;
  while (i < token.size() && isWordChar(token[i])) ++i;
  if (i >= token.size() || token[i] != '(' || token.back() != ')') return false;
  // Half-open range of the index text. For "v(2)" the name ends at i = 1, so b = 2 and e = 3,
  // giving name "v" and index "2".
  const size_t b = i + 1, e = token.size() - 1;
  // An empty index such as "v()" is no match. The outputs are written only after all tests pass,
  // so a failed match leaves them untouched.
  if (e <= b) return false;
  for (size_t k = b; k < e; ++k)
    if (token[k] == '(' || token[k] == ')') return false;
  name = token.substr(0, i);
  index = token.substr(b, e - b);
  return true;
}

// Deck functions registered with the expression engine.
double table_lookup(double id, double row, double column) {
  // A miss of whatever kind yields 0.0 and not an error: no live evaluator, unknown table, or a
  // row or column out of range.
  if (!g_scoped_matrices) return 0.0;
  const long long tid = static_cast<long long>(std::trunc(id));
  // Deck rows and columns count from 1 and fractions are cut off. table(3, 2, 1) reads
  // "table_data_3" at row index 1, column index 0.
  const double r = std::trunc(row) - 1.0, c = std::trunc(column) - 1.0;
  const std::string name = "table_data_" + std::to_string(tid);
  auto lookIn = [&](const std::string& scope, double& out) {
    auto s = g_scoped_matrices->find(scope);
    if (s == g_scoped_matrices->end()) return false;
    auto m = s->second.find(name);
    if (m == s->second.end()) return false;
    // Written as !(r >= 0) so that NaN is rejected along with negatives before the cast to size_t.
    // The column test below works the same way, and uses the length of this very row since rows
    // may differ.
    if (!(r >= 0) || r >= static_cast<double>(m->second.size())) return false;
    const auto& rowv = m->second[static_cast<size_t>(r)];
    if (!(c >= 0) || c >= static_cast<double>(rowv.size())) return false;
    out = rowv[static_cast<size_t>(c)];
    return true;
  };
  double v = 0.0;
  // Same precedence as findInScope: global scope first, then the current one. The second try also
  // happens when the global table exists but has no such cell.
  if (lookIn("", v)) return v;
  if (g_current_scope && !g_current_scope->empty() && lookIn(*g_current_scope, v)) return v;
  return 0.0;
}
double heaviside(double x) { return x < 0 ? 0.0 : 1.0; }
double natural_log(double x) { return std::log(x); }
// Zero counts as positive, so sign(0) is 1; there is no 0 result.
double korvane_sign(double x) { return x < 0 ? -1.0 : 1.0; }
// Compares the arguments after rounding to whole numbers, so d(1.4, 1) is 1 and d(1.5, 1) is 0,
// because 1.5 rounds to 2.
double kronecker_delta(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return 0.0;
  return roundHalfAway(a) == roundHalfAway(b) ? 1.0 : 0.0;
}
// The functions from here to atanh_rad are registered under names ending in r, such as sinr.
// convertDeg2Rad looks for a plain name directly followed by '(' and so leaves them alone, which
// keeps their arguments and results in radians.
double sin_rad(double x) { return std::sin(x); }
double cos_rad(double x) { return std::cos(x); }
double tan_rad(double x) { return std::tan(x); }
double asin_rad(double x) { return std::asin(x); }
double acos_rad(double x) { return std::acos(x); }
double atan_rad(double x) { return std::atan(x); }
double atan2_rad(double y, double x) { return std::atan2(y, x); }
double sinh_rad(double x) { return std::sinh(x); }
double cosh_rad(double x) { return std::cosh(x); }
double tanh_rad(double x) { return std::tanh(x); }
double asinh_rad(double x) { return std::asinh(x); }
double acosh_rad(double x) { return std::acosh(x); }
double atanh_rad(double x) { return std::atanh(x); }

// Inverse of the normal distribution function, called with mean, standard deviation, probability
// and an optional limit on the number of deviations. It finds the standard quantile z, refines it,
// limits it, then scales it to z * s + m; the log-normal mode returns the exponential of that.
class NormalQuantileFunction : public expr::VariadicFunction {
 public:
  explicit NormalQuantileFunction(bool logNormal) : expr::VariadicFunction(3, 4), logNormal(logNormal) {}
  double operator()(const std::vector<double>& a) override {
    // Three arguments are read without a size check, which relies on the minimum of 3 given to the
    // base class. At p = 0.5 the central branch has q = 0, hence z = 0 and a result equal to the
    // mean.
    const double m = a[0], s = a[1], p = a[2];
    const bool hasLimit = a.size() > 3;
    const double L = hasLimit ? a[3] : 0.0;
    const double inf = std::numeric_limits<double>::infinity();
    double z;
    bool clamp = true;
    if (p <= 0) {
      z = -inf;
    } else if (p >= 1) {
      // The end p >= 1 takes its value straight from the limit: |L| deviations, or infinity when
      // there is no limit or it is NaN. Clamping is then switched off, as z is already final.
      z = hasLimit ? (std::isnan(L) ? inf : std::fabs(L)) : inf;
      clamp = false;
    } else {
      static const double A[] = {-39.69683028665376, 220.9460984245205, -275.9285104469687,
                                 138.357751867269, -30.66479806614716, 2.506628277459239};
      static const double B[] = {-54.47609879822406, 161.5858368580409, -155.6989798598866,
                                 66.80131188771972, -13.28068155288572};
      static const double C[] = {-0.007784894002430293, -0.3223964580411365, -2.400758277161838,
                                 -2.549732539343734, 4.374664141464968, 2.938163982698783};
      static const double D[] = {0.007784695709041462, 0.3224671290700398, 2.445134137142996,
                                 3.754408661907416};
      // Rational approximation for the outer tails, in q = sqrt(-2 ln p). The centre uses another
      // pair of polynomials, so each coefficient table belongs to its own branch and cannot be
      // swapped.
      auto tail = [&](double q) {
        return (((((C[0] * q + C[1]) * q + C[2]) * q + C[3]) * q + C[4]) * q + C[5]) /
               ((((D[0] * q + D[1]) * q + D[2]) * q + D[3]) * q + 1);
      };
      if (p < 0.02425) {
        z = tail(std::sqrt(-2 * std::log(p)));
      } else if (p > 0.97575) {
        // The upper tail mirrors the lower one: use 1 - p and flip the sign. The two cut-offs add
        // up to 1, which keeps the branches symmetric.
        z = -tail(std::sqrt(-2 * std::log(1 - p)));
      } else {
        const double q = p - 0.5, r = q * q;
        z = (((((A[0] * r + A[1]) * r + A[2]) * r + A[3]) * r + A[4]) * r + A[5]) * q /
            (((((B[0] * r + B[1]) * r + B[2]) * r + B[3]) * r + B[4]) * r + 1);
      }
      // One correction step on the approximation. err is the distribution function at z minus the
      // wanted p, f is the density at z, and the step divides their ratio by a second-order term.
      const double err = 0.5 * std::erfc(-z / 1.4142135623730951) - p;
      const double f = std::exp(z * (-0.5 * z)) / 2.5066282746310007;
      // The density can underflow to zero, and the ratio can overflow; in both cases the
      // uncorrected z is kept rather than turned into infinity or NaN.
      if (f > 0) {
        const double u = err / f;
        if (std::fabs(u) <= 1.7976931348623157e308) z = z - u / (1 - (-0.5 * z) * u);
      }
    }
    // Limits z to the range from -|L| to |L|, so the sign of the limit does not matter. With mean
    // 10, deviation 1, p = 0.999 and limit 2, z is about 3.09, becomes 2, and the result is 12.
    // For p <= 0 this turns minus infinity into -|L|.
    if (clamp && hasLimit) {
      const double l = std::fabs(L);
      z = z < -l ? -l : std::min(z, l);
    }
    const double y = z * s + m;
    return logNormal ? std::exp(y) : y;
  }
  bool logNormal;
};

// One instance per mode. Calls keep no state in them, so all evaluators can share the pair.
NormalQuantileFunction normal_quantile(false);
NormalQuantileFunction log_normal_quantile(true);

}  // namespace

// ---------------------------------------------------------------------------

ExpressionEvaluator::ExpressionEvaluator() {
  // A fixed default seed makes rnd give the same sequence in every run until setRandomSeed is
  // called with something else.
  setRandomSeed(1);
  // The pointers refer to members, not copies, so a later setCurrentScope or setMatrix is seen by
  // table() at once.
  g_current_scope = &currentScope;
  g_scoped_matrices = &scopedMatrices;
  defineConstants();
  registerFunctions();
  if (!expression.hasSymbolTable()) expression.registerSymbolTable(symbolTable);
}

ExpressionEvaluator::~ExpressionEvaluator() {
  // Cleared only if they still point into this object; another evaluator may have taken them over
  // since, and its pointers must survive.
  if (g_current_scope == &currentScope) g_current_scope = nullptr;
  if (g_scoped_matrices == &scopedMatrices) g_scoped_matrices = nullptr;
}

void ExpressionEvaluator::registerFunctions() {
  symbolTable.addFunction("table", &table_lookup);
  symbolTable.addFunction("H", &heaviside);
  symbolTable.addFunction("ln", &natural_log);
  symbolTable.addFunction("sign", &korvane_sign);
  symbolTable.addFunction("d", &kronecker_delta);
  symbolTable.addFunction("norminv", normal_quantile);
  symbolTable.addFunction("lognorminv", log_normal_quantile);
  symbolTable.addFunction("sinr", &sin_rad);
  symbolTable.addFunction("cosr", &cos_rad);
  symbolTable.addFunction("tanr", &tan_rad);
  symbolTable.addFunction("asinr", &asin_rad);
  symbolTable.addFunction("acosr", &acos_rad);
  symbolTable.addFunction("atanr", &atan_rad);
  symbolTable.addFunction("atan2r", &atan2_rad);
  symbolTable.addFunction("sinhr", &sinh_rad);
  symbolTable.addFunction("coshr", &cosh_rad);
  symbolTable.addFunction("tanhr", &tanh_rad);
  symbolTable.addFunction("asinhr", &asinh_rad);
  symbolTable.addFunction("acoshr", &acosh_rad);
  symbolTable.addFunction("atanhr", &atanh_rad);
}

void ExpressionEvaluator::defineConstants() {
  symbolTable.addConstant("pi", 3.141592653589793);
  symbolTable.addConstant("e", 2.718281828459045);
  // Several spellings share one code, such as "DISP" and "DISPLACEMENT" for 2. Only the upper-case
  // form is listed; the lower-case one is added below.
  static const std::pair<const char*, int32_t> words[] = {
      {"A", 0}, {"V", 1}, {"D", 2}, {"T", 3},
      {"X", 1}, {"Y", 2}, {"Z", 3}, {"RX", 4}, {"RY", 5}, {"RZ", 6},
      {"SI", 1}, {"MMTONS", 2}, {"MM/TON/S", 2}, {"CMGUS", 3}, {"CM/G/US", 3}, {"IPS", 4},
      {"MMKGMS", 5}, {"MM/KG/MS", 5}, {"CMGS", 6}, {"CM/G/S", 6}, {"MMGMS", 7}, {"MM/G/MS", 7},
      {"MMMGMS", 8}, {"MM/MG/MS", 8},
      {"MASS", 1}, {"COORD", 2}, {"LENGTH", 2}, {"DISPLACEMENT", 2}, {"DISP", 2}, {"TIME", 3},
      {"DENSITY", 4}, {"STRESS", 5}, {"PRESSURE", 5}, {"ESPEC", 5}, {"ENERGY", 6}, {"VELO", 7},
      {"VELOCITY", 7}, {"TEMPERATURE", 8}, {"TEMP", 8}, {"ACC", 9}, {"ACCELERATION", 9},
      {"FORCE", 10}, {"VISCOSITY", 11}, {"SRATE", 12}, {"RATE", 12}, {"ROTATION", 13},
      {"VOLUME", 16}, {"HCAP", 18}, {"HCOND", 19}, {"STRAIN", 28}, {"NONEEXP", 28}, {"NONE", 28},
      {"TORQUE", 30}, {"MOMENT", 30}, {"ANGLEDEG", 36}, {"ANGLERAD", 37}, {"CSTIFF", 38},
      {"SSTIFF", 39}, {"SPINRAD", 40}, {"SPINDEG", 41}, {"MOMENTUM", 42}, {"IMPULSE", 42},
      {"IMPINT", 43}, {"SDSTIFF", 44}, {"TSTIFF", 45}, {"AREA", 46}, {"POWER", 47}};
  // Gathered in a map first so that an entity token with the same spelling as a word above
  // replaces its code before anything is stored.
  std::map<std::string, int32_t> table;
  for (const auto& [w, c] : words) table[w] = c;
  for (const auto& [tok, code] : entityTypeTokens()) table[std::string(tok)] = code;
  // During construction currentScope is still empty, so these constants land in the global scope
  // and are visible from every scope.
  auto& scope = scopedConstants[currentScope];
  for (const auto& [w, c] : table) {
    scope[w] = c;
    std::string l = w;
    for (char& ch : l) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    scope[l] = c;
  }
  // Axis letters may come in any order, so "XY" and "YX" both mean 4. These calls follow the table
  // loop and would overwrite an equal key from it.
  permute("XY", 4);
  permute("YZ", 5);
  permute("XZ", 6);
  permute("XYZ", 7);
}

// ---------------------------------------------------------------------------
// Store

bool ExpressionEvaluator::hasVariable(const std::string& name) const {
  VariableEntry e;
  return findInScope(name, scopedVariables, e);
}

bool ExpressionEvaluator::getVariableEntry(const std::string& name, VariableEntry& out) const {
  return findInScope(name, scopedVariables, out);
}

double ExpressionEvaluator::getVariable(const std::string& name) const {
  VariableEntry e;
  if (!findInScope(name, scopedVariables, e)) fatal("Variable not found: ", name);
  return e.value;
}

void ExpressionEvaluator::setVariable(const std::string& name, double value, const std::string& description,
                                      int32_t dimension, const std::string& remark, const std::string& scope) {
  // An empty scope argument means the current scope, not the global one. To write a global value,
  // the current scope must itself be empty.
  const std::string target = targetScope(scope);
  // Creates the entry or overwrites all its fields, so setting just a new value resets the
  // description, dimension and remark to their defaults. The reference stays good when the map
  // grows, since unordered_map never moves its elements.
  VariableEntry& e = scopedVariables[target][name];
  e.value = value;
  e.description = description;
  e.dimension = dimension;
  e.remark = remark;
  // Binds the engine symbol to the stored double itself. Values written to another scope are
  // reachable through the stores but get no engine symbol here.
  if (target == currentScope) symbolTable.addVariable(name, e.value);
}

bool ExpressionEvaluator::hasVector(const std::string& name) const {
  std::vector<double> v;
  return findInScope(name, scopedVectors, v);
}

std::vector<double> ExpressionEvaluator::getVector(const std::string& name) const {
  std::vector<double> v;
  if (!findInScope(name, scopedVectors, v)) fatal("Vector not found: ", name);
  return v;
}

void ExpressionEvaluator::setVector(const std::string& name, const std::vector<double>& values,
                                    const std::string& scope) {
  const std::string target = targetScope(scope);
  auto& stored = scopedVectors[target][name];
  stored = values;
  // Binds the stored vector, not the caller's argument, which may be gone by the time an
  // expression is evaluated.
  if (target == currentScope) symbolTable.addVector(name, stored);
}

bool ExpressionEvaluator::hasMatrix(const std::string& name) const {
  Matrix m;
  return findInScope(name, scopedMatrices, m);
}

Matrix ExpressionEvaluator::getMatrix(const std::string& name) const {
  Matrix m;
  if (!findInScope(name, scopedMatrices, m)) fatal("Matrix not found: ", name);
  return m;
}

void ExpressionEvaluator::setMatrix(const std::string& name, const Matrix& rows, const std::string& scope) {
  // Matrices get no engine symbol; expressions reach them through table(), which looks for names
  // of the form "table_data_3".
  scopedMatrices[targetScope(scope)][name] = rows;
}

bool ExpressionEvaluator::hasConstant(const std::string& name) const {
  int32_t v = 0;
  // The name is upper-cased before the search, so "xy" and "XY" find the same entry.
  return findInScope(toUpper(name), scopedConstants, v);
}

int32_t ExpressionEvaluator::getConstant(const std::string& name) const {
  int32_t v = 0;
  if (!findInScope(toUpper(name), scopedConstants, v)) fatal("Constant not found: ", name);
  return v;
}

void ExpressionEvaluator::setConstant(const std::string& name, int32_t value, const std::string& scope) {
  scopedConstants[targetScope(scope)][name] = value;
}

void ExpressionEvaluator::permute(const std::string& name, int32_t value) {
  std::string s = name;
  // next_permutation returns false when it wraps round to sorted order, so starting from sorted
  // order is what makes the loop visit every arrangement. "XYZ" gives 6 of them, stored as 12 keys
  // with the lower-case forms.
  std::sort(s.begin(), s.end());
  std::set<std::string> all;
  do {
    all.insert(s);
  } while (std::next_permutation(s.begin(), s.end()));
  auto& scope = scopedConstants[currentScope];
  for (const auto& p : all) {
    scope[p] = value;
    std::string l = p;
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    scope[l] = value;
  }
}

void ExpressionEvaluator::clearScope(const std::string& scope) {
  // Unbind the engine symbols that refer to the entries about to go.
  if (auto v = scopedVariables.find(scope); v != scopedVariables.end()) {
    for (auto& [name, e] : v->second) {
      const auto* s = symbolTable.find(name);
      // The same name may since have been bound to an entry of another scope. Comparing addresses
      // removes the symbol only if it refers to the entry being erased here.
      if (s && s->var == &e.value) symbolTable.removeSymbol(name);
    }
  }
  if (auto v = scopedVectors.find(scope); v != scopedVectors.end()) {
    for (auto& [name, vec] : v->second) {
      const auto* s = symbolTable.find(name);
      if (s && s->vec == &vec) symbolTable.removeSymbol(name);
    }
  }
  // Erasing must come after the unbinding above, or the symbol table would be left with addresses
  // of destroyed entries. A scope without entries is simply ignored.
  scopedConstants.erase(scope);
  scopedVariables.erase(scope);
  scopedVectors.erase(scope);
  scopedMatrices.erase(scope);
}

void ExpressionEvaluator::clearAllScopes() {
  // Names are copied out first because clearScope erases from the very maps being walked. Scopes
  // holding only constants or matrices need no unbinding and fall to the clear() calls below.
  std::set<std::string> scopes;
  for (const auto& [s, m] : scopedVariables) scopes.insert(s);
  for (const auto& [s, m] : scopedVectors) scopes.insert(s);
  for (const auto& s : scopes) clearScope(s);
  scopedConstants.clear();
  scopedVariables.clear();
  scopedVectors.clear();
  scopedMatrices.clear();
  // The built-in words were wiped along with everything else and have to be put back before the
  // next field is read.
  defineConstants();
}

void ExpressionEvaluator::printSymbolTable(std::ostream& os) const {
  const auto names = symbolTable.variableList();
  if (names.empty()) {
    os << "\n";
    return;
  }
  for (const auto& n : names) {
    // A listed name may have no value to show; the null pointer is reported as unavailable instead
    // of being read.
    const double* v = symbolTable.variableValue(n);
    if (v) os << "    " << n << " = " << *v << "\n";
    else os << "    " << n << " = [unavailable]\n";
  }
  os << "\n";
}

// ---------------------------------------------------------------------------
// Listing

void ExpressionEvaluator::printVariables(std::ostream& os) const {
  bool any = false;
  for (const auto& [s, m] : scopedConstants) any = any || !m.empty();
  for (const auto& [s, m] : scopedVariables) any = any || !m.empty();
  for (const auto& [s, m] : scopedVectors) any = any || !m.empty();
  if (!any) {
    os << "No variables or vectors defined.\n";
    return;
  }
  // A scope may occur in one store and not in another, so the headings come from the union. The
  // ordered set also gives a stable order, with the global scope, whose name is empty, first.
  std::set<std::string> scopes;
  for (const auto& [s, m] : scopedConstants) scopes.insert(s);
  for (const auto& [s, m] : scopedVariables) scopes.insert(s);
  for (const auto& [s, m] : scopedVectors) scopes.insert(s);
  for (const auto& scope : scopes) {
    size_t w = 0;
    // Finds the longest name in this scope over all three stores, so that variables and vectors
    // line up in one column.
    auto widen = [&](const auto& store) {
      auto it = store.find(scope);
      if (it == store.end()) return;
      for (const auto& [n, v] : it->second) w = std::max(w, n.size());
    };
    widen(scopedConstants);
    widen(scopedVariables);
    widen(scopedVectors);
    const std::string rule = std::string(w + 15, '-') + "\n";
    os << "\n========== Scope: " << (scope.empty() ? std::string("GLOBAL") : scope) << " ==========\n";
    if (auto it = scopedVariables.find(scope); it != scopedVariables.end() && !it->second.empty()) {
      os << "\nDefined Variables:\n" << rule;
      for (const auto& [n, e] : it->second) {
        // The number format is set on each line because the vector lines below leave the stream in
        // fixed notation for the next scope.
        os << std::left << std::setw(static_cast<int>(w)) << n << " = " << std::scientific << e.value << ", "
           << e.description << ", " << e.dimension << ", " << e.remark << "\n";
      }
      os << rule;
    }
    if (auto it = scopedVectors.find(scope); it != scopedVectors.end() && !it->second.empty()) {
      os << "\nDefined Vectors:\n" << rule;
      // Copied and sorted by name, since an unordered_map gives its entries in no defined order.
      std::vector<std::pair<std::string, std::vector<double>>> sorted(it->second.begin(), it->second.end());
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [n, v] : sorted) {
        os << std::left << std::setw(static_cast<int>(w)) << n << " = [";
        os << std::fixed << std::setprecision(6);
        for (size_t i = 0; i < v.size(); ++i) os << (i ? ", " : "") << v[i];
        os << "]\n";
      }
      os << rule;
    }
  }
  os << "\n";
}

void ExpressionEvaluator::printMatrices(std::ostream& os) const {
  bool any = false;
  for (const auto& [s, m] : scopedMatrices) any = any || !m.empty();
  if (!any) {
    os << "No matrices defined.\n";
    return;
  }
  std::set<std::string> scopes;
  for (const auto& [s, m] : scopedMatrices) scopes.insert(s);
  for (const auto& scope : scopes) {
    // The scope names were taken from this same store, so at() cannot fail.
    const auto& mats = scopedMatrices.at(scope);
    size_t w = 0;
    for (const auto& [n, m] : mats) w = std::max(w, n.size());
    const std::string rule = std::string(w + 15, '-') + "\n";
    os << "\n========== Scope: " << (scope.empty() ? std::string("GLOBAL") : scope) << " ==========\n";
    if (mats.empty()) continue;
    os << "\nDefined Matrices:\n" << rule;
    std::vector<std::pair<std::string, Matrix>> sorted(mats.begin(), mats.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [n, m] : sorted) {
      // The column count shown is that of the first row, and 0 for a matrix without rows, where
      // m[0] must not be read.
      os << std::left << std::setw(static_cast<int>(w)) << n << " (" << m.size() << " x "
         << (m.empty() ? 0 : m[0].size()) << "):\n";
      if (m.empty()) os << "\n";
      os << std::fixed << std::setprecision(6);
      for (const auto& row : m) {
        os << std::string(w, ' ') << "  [";
        for (size_t i = 0; i < row.size(); ++i) os << (i ? ", " : "") << row[i];
        os << "]\n";
      }
    }
    os << rule;
  }
  os << "\n";
}

// ---------------------------------------------------------------------------
// Text rewrites

std::string ExpressionEvaluator::substitutedValueText(double v) {
  // Brackets keep the value one operand whatever surrounds it: with x = -3, %x^2 becomes
  // (-3.0000000000000000e+00)^2. Sixteen decimals after the leading digit are enough to read back
  // the same double.
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%.16e)", v);
  return buf;
}
std::string ExpressionEvaluator::randomValueText(double v) {
  // Needs no brackets, as the values drawn are never negative. Seventeen significant digits keep
  // the double exact.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}
// A counter's value goes into the line as the number it is: a whole number
// in its digits (1234567, not 1.23457e+06, which would name another id), any
// other value in the six-digit form when that reads back the same, else in
// the fewest digits that do.
std::string ExpressionEvaluator::iteratorValueText(double v) {
  char buf[64];
  // Below 2^53 in magnitude a whole double is exact and fits a long long, so the cast loses
  // nothing.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%g", v);
  // Adds a digit until the text reads back as v. 0.1234567 first prints as 0.123457, which
  // differs, and then as 0.1234567 with 7 digits. Seventeen digits suffice for a double, and
  // infinities and NaN skip the loop.
  for (int digits = 7; std::isfinite(v) && std::strtod(buf, nullptr) != v && digits <= 17; ++digits)
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

std::string ExpressionEvaluator::trim(const std::string& text) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = text.size();
  while (b < e && sp(text[b])) ++b;
  while (e > b && sp(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string ExpressionEvaluator::toUpper(const std::string& text) {
  std::string r(text);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string ExpressionEvaluator::removeSquareBrackets(const std::string& text) {
  std::string r;
  r.reserve(text.size());
  for (char c : text)
    if (c != '[' && c != ']') r += c;
  return r;
}

std::string ExpressionEvaluator::replaceConstants(const std::string& text) const {
  std::string t = trim(text);
  int32_t v = 0;
  // Only a field that is a constant as a whole is replaced: "xy" becomes "4", while "xy+1" comes
  // back merely trimmed.
  if (!t.empty() && findInScope(toUpper(t), scopedConstants, v)) return std::to_string(v);
  return t;
}

std::string ExpressionEvaluator::replaceVariables(const std::string& text) {
  std::string r = text;
  size_t start = 0;
  for (;;) {
    const size_t p = r.find('%', start);
    if (p == std::string::npos) return r;
    // Searching resumes just behind this '%', so an unresolved name stays as written and cannot
    // loop forever. Substituted text holds no '%' and is never expanded again.
    start = p + 1;
    size_t end = p + 1;
    bool paren = false;
    // Finds the end of the name. After a '(' the terminators no longer count and the scan runs to
    // the first ')', so %v(i+1) is taken whole.
    while (end < r.size()) {
      const char c = r[end];
      if (c == '(') {
        paren = true;
        ++end;
        continue;
      }
      if (paren) {
        ++end;
        if (c == ')') break;
        continue;
      }
      if (isNameTerminator(c)) break;
      ++end;
    }
    const std::string token = r.substr(p + 1, end - p - 1);
    std::string name, index;
    auto put = [&](double v) { r.replace(p, end - p, substitutedValueText(v)); };
    if (matchIndexed(token, name, index)) {
      double iv = 0.0;
      // The index is an expression of its own and may contain further %names, which makes this
      // call recursive. It shares the compiled expression with the outer evaluate(), which works
      // because the outer text is compiled only after all replacements are done. On failure iv is
      // 0.
      evaluate(index, iv);
      const double rounded = roundHalfAway(iv);
      const int32_t i = toInt32(rounded);
      // Indices count from 1: %v(2) gives k = 1, the second element. An index outside the vector
      // leaves the text unchanged.
      const long long k = static_cast<long long>(i) - 1;
      std::vector<double> vec;
      // A vector takes precedence over single variables with an index in their name, and the
      // parameter prefix over the default one.
      if (findInScope(parameterPrefix + name, scopedVectors, vec) ||
          findInScope(defaultParameterPrefix + name, scopedVectors, vec)) {
        if (k >= 0 && k < static_cast<long long>(vec.size())) put(vec[static_cast<size_t>(k)]);
        continue;
      }
      // With no such vector, the evaluated index becomes part of a variable name: %a(1+1) looks
      // for "p_a(2)" and then "pd_a(2)".
      const std::string suffix = "(" + std::to_string(i) + ")";
      VariableEntry e;
      if (findInScope(parameterPrefix + name + suffix, scopedVariables, e) ||
          findInScope(defaultParameterPrefix + name + suffix, scopedVariables, e))
        put(e.value);
      continue;
    }
    VariableEntry e;
    if (findInScope(parameterPrefix + token, scopedVariables, e) ||
        findInScope(defaultParameterPrefix + token, scopedVariables, e))
      put(e.value);
  }
}

std::string ExpressionEvaluator::replaceRandomConstants(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Matches rnd only as a word of its own, so "rnd2", "my_rnd" and "%rnd" stay. Every occurrence
    // draws a new number, from left to right.
    if (text.compare(i, 3, "rnd") == 0 &&
        (i == 0 || !(isWordChar(text[i - 1]) || text[i - 1] == '%')) &&
        (i + 3 == text.size() || !isWordChar(text[i + 3]))) {
      out += randomValueText(randomUnitInterval());
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string ExpressionEvaluator::convertDeg2Rad(const std::string& text) {
  static const char* names[] = {"cos", "acos", "cosh", "acosh", "sin", "asin",
                                "sinh", "asinh", "tan", "atan", "tanh", "atanh"};
  // Closing bracket of every opening one (npos when unbalanced), in one pass.
  std::vector<size_t> closing(text.size(), std::string::npos);
  // Stack of brackets still open; each ')' closes the latest one. A bracket without a partner
  // keeps npos, and its function call is then copied unchanged.
  std::vector<size_t> open;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '(') open.push_back(k);
    else if (text[k] == ')' && !open.empty()) {
      closing[open.back()] = k;
      open.pop_back();
    }
  }
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (const char* n : names) {
      const size_t L = std::char_traits<char>::length(n);
      // Requiring '(' right after the name stops "cos" from matching the start of "cosh(" or
      // "cosr(". Since "acos(" is met at its 'a', it is consumed before its "cos" part is reached.
      if (i + L < text.size() && text.compare(i, L, n) == 0 && text[i + L] == '(' && i + L + 1 < text.size() &&
          closing[i + L] != std::string::npos) {
        const size_t close = closing[i + L];
        std::string a = text.substr(i + L + 1, close - (i + L + 1));
        const std::string name(n);
        // atan(1) becomes rad2deg(atan(1)), which is 45.
        if (name == "asin" || name == "acos" || name == "atan") {
          // Inverse functions take a ratio and give the angle in degrees.
          out += "rad2deg(" + name + "(" + a + "))";
        } else if (name.size() > 3) {
          out += name + "(" + a + ")";  // hyperbolic functions take no angle
        } else {
          // An argument that already starts with deg2rad( is not wrapped a second time. Otherwise
          // cos(60) becomes cos(deg2rad(60)).
          if (a.rfind("deg2rad(", 0) != 0) a = "deg2rad(" + a + ")";
          out += name + "(" + a + ")";
        }
        i = close + 1;
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

std::string ExpressionEvaluator::replacePercent(const std::string& text, bool isDefault) const {
  std::string r;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Drops a '%' that opens a word and keeps one inside it. "%t" becomes "p_t", or "pd_t" for a
    // default.
    if (c == '%' && (i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1])))) continue;
    r += c;
  }
  return trim((isDefault ? defaultParameterPrefix : parameterPrefix) + r);
}

std::string ExpressionEvaluator::replaceLookup(const std::string& text,
                                               const std::unordered_map<std::string, double>& lookup) {
  std::string r = text;
  size_t start = 0;
  for (;;) {
    const size_t p = r.find('%', start);
    if (p == std::string::npos) return r;
    // Steps past this '%' for the same reason as in replaceVariables: names absent from the lookup
    // stay in the text and the scan still advances.
    start = p + 1;
    size_t end = p + 1;
    while (end < r.size() && !isNameTerminator(r[end])) ++end;
    auto it = lookup.find(r.substr(p + 1, end - p - 1));
    if (it != lookup.end()) r.replace(p, end - p, substitutedValueText(it->second));
  }
}

std::string ExpressionEvaluator::replaceRepeatIterators(const std::string& text) const {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Takes all digits after the r, so "r12" is looked up as a whole and never as r1 followed by a
    // 2.
    if (text[i] == 'r' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      size_t j = i + 1;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      const std::string match = text.substr(i, j - i);
      // Excludes an r inside a longer word, as in "var1", and %r1, which is a parameter reference.
      const bool freeBefore = i == 0 || !(isWordChar(text[i - 1]) || text[i - 1] == '%');
      const bool freeAfter = j == text.size() || !isWordChar(text[j]);
      VariableEntry e;
      if (freeBefore && freeAfter && findInScope(match, scopedVariables, e)) out += iteratorValueText(e.value);
      else out += match;
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

void ExpressionEvaluator::setRandomSeed(int32_t seed) {
  uint64_t s;
  if (seed != 0) {
    // Widening through int64_t sign-extends negative seeds, so each non-zero seed gives its own
    // engine seed. Seed 0 takes the clock instead and is not repeatable.
    s = static_cast<uint64_t>(static_cast<int64_t>(seed));
  } else {
    s = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
  }
  randomEngine.seed(s);
  // The discarded draws are part of the sequence a seed stands for; another count would change
  // every later random value.
  randomEngine.discard(100);
}

double ExpressionEvaluator::randomUnitInterval() {
  const uint64_t x = randomEngine();
  double u = static_cast<double>(x) * 0x1p-64;
  // Converting an x close to 2^64 to double can round up to 2^64 and give exactly 1. The
  // replacement is the largest double below 1, which keeps the range from 0 up to but not
  // including 1.
  if (u >= 1.0) u = 0.9999999999999999;
  return 0.0 + (1.0 - 0.0) * u;
}

// ---------------------------------------------------------------------------
// Evaluation

Result ExpressionEvaluator::evaluate(const std::string& text, double& out) {
  // Another evaluator may have been created or used since, so table() is pointed back at this
  // one's data before anything is evaluated.
  g_scoped_matrices = &scopedMatrices;
  g_current_scope = &currentScope;
  std::string t = removeSquareBrackets(text);
  // Constants go first because they are matched against the whole field, as the user wrote it.
  // Degree conversion goes last, when the arguments already hold their substituted values.
  t = replaceConstants(t);
  t = replaceVariables(t);
  t = replaceRandomConstants(t);
  t = convertDeg2Rad(t);
  if (!parser.compile(t, expression)) {
    out = 0.0;
    // "nan" and "inf" are no names: the value they stand for is not a
    // finite number, and that is what the user is told.
    for (std::size_t i = 0; i < t.size();) {
      if (!std::isalpha(static_cast<unsigned char>(t[i]))) {
        ++i;
        continue;
      }
      std::size_t j = i;
      std::string word;
      while (j < t.size() && (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '_'))
        word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(t[j++]))));
      // A variable holding NaN is written into the text as "(nan)", which does not compile. Whole
      // words are compared, so a name like "p_nan" is not mistaken for it. This message quotes the
      // original field, the one below the rewritten text.
      if (word == "nan" || word == "inf" || word == "infinity")
        return error("Value is not a finite number: " + quoteForMessage(text));
      i = j;
    }
    return error("Failed to compile expression: " + quoteForMessage(t));
  }
  out = expression.value();
  expression.release();
  return ok();
}

Result ExpressionEvaluator::evaluateBoolean(const std::string& text, bool& out) {
  double v = 0.0;
  Result r = evaluate(text, v);
  if (r.first != OK) {
    out = false;
    return r;
  }
  // Any non-zero value is true, including negatives, fractions and NaN. A failed evaluation gives
  // false together with its error.
  out = v != 0.0;
  return r;
}

}  // namespace input_parser
