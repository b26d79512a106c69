// Parameter fitting (OPTIMIZATION_GA) through the korvane binary: target
// tables made from known parameter values are fitted back within 1 % of the
// range of each design variable, on both deck routes; the same seed gives
// the same fit; no design value leaves its limits; the error table and the
// last population are written; faulty commands stop at their line and field.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRoutes[] = {"", " --disable-new-parser"};

// The fit is the deck: it runs in the set-up, and the run ends normally
// without a model to step.
const char* const kModel = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n*OUTPUT\n1.0e-6, 1.0e-6, 0, 0\n";

// Rows of the design variables in design_variables.out (columns D1..D10).
std::vector<std::vector<double>> design_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream l(line);
    std::vector<double> v;
    double x;
    l >> x;  // individual
    while (l >> x) v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

// Optimum of design variable d from the run report.
double optimum(const std::string& report, int d) {
  size_t at = 0;
  for (int k = 0; k < d; ++k) at = report.find("  Design variable   ", at + 1);
  at = report.find("    Optimum", at);
  if (at == std::string::npos) return NAN;
  std::istringstream l(report.substr(at + 30, 40));
  double v = NAN;
  l >> v;
  return v;
}

class OptimizationGaRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_ga_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  RunResult run(const std::string& name, const std::string& added, const std::string& route) const {
    const fs::path deck = dir_ / (name + ".k");
    std::ofstream(deck) << kModel << added << "*END\n";
    const fs::path out = dir_ / (name + "_out");
    fs::create_directories(out);
    return run_korvane("-i " + deck.string() + " -o " + out.string() + route, dir_.string());
  }
  std::string file(const std::string& name, const char* f) const {
    return read_file_text((dir_ / (name + "_out") / f).string());
  }

  fs::path dir_;
};

// y = a exp(-b x) with a = 2, b = 0.5 at ten abscissae, fitted by a deck
// function of X1 (abscissa) and D1, D2; the last column is the measure.
std::string exponential_fit(int seed, const std::string& ga) {
  std::ostringstream d;
  d.precision(12);
  d << "*PARAMETER\nseed = " << seed << "\n";
  d << "*FUNCTION\n1, 0, 0, 0, 0, 0\nD1 * exp(-D2 * X1)\n";
  d << "*TABLE\n\"decay\"\n7, 2, 0\n";
  for (int i = 0; i < 10; ++i) {
    const double x = 0.4 * i;
    d << x << ", " << 2.0 * std::exp(-0.5 * x) << "\n";
  }
  d << ga;
  return d.str();
}

const char* const kExponentialGa =
    "*OPTIMIZATION_GA\n"
    "1, 60, 80, 2, 0.05, 0.05, 0\n"
    "7, 0, 0, 0, 0, 0, 0, 0\n"
    "1.0, 3.0\n"
    "0.0, 1.0\n";

TEST_F(OptimizationGaRun, RecoversTheParametersOfAKnownCurveOnBothRoutes) {
  std::string first_errors, first_design;
  for (const std::string route : kRoutes) {
    const std::string name = route.empty() ? "reader" : "keyword";
    const RunResult r = run(name, exponential_fit(11, kExponentialGa), route);
    ASSERT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
    const std::string report = file(name, "korvane.info");
    ASSERT_NE(report.find("[ OPTIMIZATION GA ]"), std::string::npos) << name;
    const double a = optimum(report, 1), b = optimum(report, 2);
    EXPECT_NEAR(a, 2.0, 0.01 * 2.0) << name << ": D1 (range 1 to 3)";
    EXPECT_NEAR(b, 0.5, 0.01 * 1.0) << name << ": D2 (range 0 to 1)";
    // The error table: ten header lines, "#", five boxed lines, then one row
    // per generation whose best average never grows.
    const std::string errors = file(name, "solution_errors.out");
    ASSERT_NE(errors.find("#! Error [%] - target data 8"), std::string::npos);
    ASSERT_NE(errors.find("#           |  average  | target data 1 |"), std::string::npos);
    const auto rows = text_series_rows(errors);
    ASSERT_FALSE(rows.empty()) << name;
    double last = 1e300;
    for (size_t k = 0; k < rows.size(); ++k) {
      ASSERT_EQ(rows[k].size(), 10u);
      EXPECT_EQ(rows[k][0], static_cast<double>(k + 1));
      EXPECT_LE(rows[k][1], last) << "generation " << k + 1;
      EXPECT_DOUBLE_EQ(rows[k][1], rows[k][2]) << "one target: its error is the average";
      for (size_t s = 3; s < 10; ++s) EXPECT_EQ(rows[k][s], 0.0);
      last = rows[k][1];
    }
    // The last population: 60 individuals, every value inside its limits,
    // D3 to D10 zero.
    const std::string design = file(name, "design_variables.out");
    const auto pop = design_rows(design);
    ASSERT_EQ(pop.size(), 60u) << name;
    for (const auto& p : pop) {
      ASSERT_EQ(p.size(), 10u);
      EXPECT_GE(p[0], 1.0);
      EXPECT_LE(p[0], 3.0);
      EXPECT_GE(p[1], 0.0);
      EXPECT_LE(p[1], 1.0);
      for (size_t k = 2; k < 10; ++k) EXPECT_EQ(p[k], 0.0);
    }
    if (first_errors.empty()) {
      first_errors = errors;
      first_design = design;
    } else {
      EXPECT_EQ(errors, first_errors) << "both routes fit alike";
      EXPECT_EQ(design, first_design);
    }
  }
  // The same seed gives the same fit; another seed other draws.
  const RunResult again = run("again", exponential_fit(11, kExponentialGa), kRoutes[1]);
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(file("again", "solution_errors.out"), first_errors);
  EXPECT_EQ(file("again", "design_variables.out"), first_design);
  const RunResult other = run("other", exponential_fit(12, kExponentialGa), kRoutes[1]);
  ASSERT_EQ(other.status, 0);
  EXPECT_NE(file("other", "design_variables.out"), first_design);
}

// Failure strain T = D1 + D2 exp(-D3 eta) of a damage sum: two tests at
// constant triaxiality eta = 0 and 1 fail at the strains the known values
// D1 = 0.2, D2 = 0.6 give (D3 = 1.5 held by equal limits). A deterministic
// start of 11 levels of D1, D2 holds the answer's neighbours; the fit ends
// on its termination criterion.
TEST_F(OptimizationGaRun, FailureStrainModelStopsOnItsCriterion) {
  auto strain = [](double eta) { return 0.2 + 0.6 * std::exp(-1.5 * eta); };
  std::ostringstream d;
  d.precision(12);
  d << "*TABLE\n\"eta 0\"\n1, 2, 0\n0.0, 0.0\n0.0, " << strain(0.0) << "\n";
  d << "*TABLE\n\"eta 1\"\n2, 2, 0\n1.0, 0.0\n1.0, " << strain(1.0) << "\n";
  d << "*OPTIMIZATION_GA\n3, 130, 200, 2, 0.02, 0.1, 1\n0, 1, 2, 0, 0, 0, 0, 0\n0.0, 1.0\n0.0, 1.2\n1.5, 1.5\n";
  const RunResult r = run("strain", d.str(), "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const size_t at = r.out.find("Terminated: Termination criteria met at iteration");
  ASSERT_NE(at, std::string::npos) << r.out;
  // The generation that meets the criterion gets no row of its own.
  const int stopped = std::stoi(r.out.substr(at + 50));
  ASSERT_GT(stopped, 1);
  EXPECT_EQ(text_series_rows(file("strain", "solution_errors.out")).size(), static_cast<size_t>(stopped - 1));
  const std::string report = file("strain", "korvane.info");
  // 130 individuals hold 5 levels of three variables (125).
  EXPECT_NE(report.find("  Population                  "), std::string::npos);
  EXPECT_NE(report.find("125"), std::string::npos);
  EXPECT_NE(report.find("  Target data 2 ID."), std::string::npos);
  EXPECT_EQ(report.find("  Target data 1 ID."), std::string::npos) << "slot 1 is empty";
  EXPECT_NEAR(optimum(report, 1), 0.2, 0.01);
  EXPECT_NEAR(optimum(report, 2), 0.6, 0.012);
  EXPECT_EQ(optimum(report, 3), 1.5);
  EXPECT_EQ(design_rows(file("strain", "design_variables.out")).size(), 125u);
}

// The built-in damage-sum models against the test's own evaluation of
// them: target rows are made so that the increments of each row sum to 1
// at the known values; every design variable held at a value by equal
// limits, the fit's error is 0 at the known values and 100 |sum - 1| at
// values moved by 10 %.
struct ModelCase {
  int type;
  std::vector<double> d;  // known design values
  int columns;
  // Row quantity g with contribution g * increment (the increment in the
  // last column, or in column 5 for type 4).
  std::function<double(const std::vector<double>&, const std::vector<double>&)> g;
  std::vector<std::vector<double>> states;  // the fixed columns of rows 2.. (increment column left out)
};

double hosford_coulomb(const std::vector<double>& d, double eta, double lode) {
  const double pi = std::acos(-1.0);
  const double f1 = 2.0 / 3.0 * std::cos(pi / 6.0 * (1.0 - lode));
  const double f2 = 2.0 / 3.0 * std::cos(pi / 6.0 * (3.0 + lode));
  const double f3 = -2.0 / 3.0 * std::cos(pi / 6.0 * (1.0 + lode));
  const double a = d[0];
  const double h = std::pow(0.5 * std::pow(std::abs(f1 - f2), a) + 0.5 * std::pow(std::abs(f2 - f3), a) +
                                0.5 * std::pow(std::abs(f1 - f3), a),
                            1.0 / a);
  return d[1] * std::pow((1.0 + d[2]) / (d[2] * (2.0 * eta + f1 + f3) + h), 1.0 / d[3]);
}

std::vector<ModelCase> model_cases() {
  return {
      {2, {1.5, 0.8, 0.1, 0.2}, 3,
       [](const std::vector<double>& d, const std::vector<double>& x) { return 1.0 / hosford_coulomb(d, x[0], x[1]); },
       {{0.33, 1.0}, {0.5, 0.2}, {0.0, 0.0}, {0.7, -0.5}}},
      {3, {0.2, 0.6, 1.5}, 2,
       [](const std::vector<double>& d, const std::vector<double>& x) { return 1.0 / (d[0] + d[1] * std::exp(-d[2] * x[0])); },
       {{0.0}, {0.4}, {1.0}}},
      {4, {2.0, 0.3, 2.5}, 5,
       [](const std::vector<double>& d, const std::vector<double>& x) {
         const double x3 = x[2] - x[1], x4 = x[3] - x[1];
         return (x[0] / d[0]) * std::pow(std::max(0.0, (d[1] * x3 + (1.0 - d[1]) * (x3 - x4)) / x[0]), d[2]);
       },
       {{1.5, 0.1, 1.2, 0.4}, {1.2, 0.0, 0.9, 0.1}, {1.8, 0.2, 1.9, 0.5}}},
      {5, {0.9, 1.2, 0.3, 0.5, 2.0}, 3,
       [](const std::vector<double>& d, const std::vector<double>& x) {
         const double a = d[0] * std::exp(-d[1] * x[0]), b = d[2] * std::exp(-d[3] * x[0]);
         return 1.0 / (a - (a - b) * std::pow(1.0 - std::pow(x[1], 1.0 / d[4]), d[4]));
       },
       {{0.33, 0.2}, {0.6, 0.7}, {0.1, 1.0}}},
  };
}

TEST_F(OptimizationGaRun, DamageSumModelsAgainstTheirClosedForms) {
  int k = 0;
  for (const ModelCase& m : model_cases()) {
    // Increments (cumulative in the increment column) so the sum is 1.
    const size_t rows = m.states.size();
    std::vector<double> increment(rows);
    for (size_t r = 0; r < rows; ++r) increment[r] = 1.0 / (static_cast<double>(rows) * m.g(m.d, m.states[r]));
    const int column = m.type == 4 ? 5 : m.columns;  // the increment column
    std::ostringstream t;
    t.precision(17);
    t << "*TABLE\n\"path\"\n5, " << m.columns << ", 0\n";
    double total = 0.0;
    for (size_t r = 0; r <= rows; ++r) {
      const std::vector<double>& st = m.states[r == 0 ? 0 : r - 1];
      if (r > 0) total += increment[r - 1];
      for (int c = 1, j = 0; c <= m.columns; ++c) {
        t << (c > 1 ? ", " : "") << (c == column ? total : st[static_cast<size_t>(j++)]);
      }
      t << "\n";
    }
    for (const double factor : {1.0, 1.1}) {
      std::vector<double> d = m.d;
      d[0] *= factor;
      std::ostringstream g;
      g.precision(17);
      g << "*OPTIMIZATION_GA\n" << m.type << ", 40, 2, 2, 0.1, 0.0, 0\n5, 0, 0, 0, 0, 0, 0, 0\n";
      for (double v : d) g << v << ", " << v << "\n";
      double sum = 0.0;
      for (size_t r = 0; r < rows; ++r) sum += m.g(d, m.states[r]) * increment[r];
      const double expected = 100.0 * std::abs(sum - 1.0);
      const std::string name = "model" + std::to_string(k++);
      const RunResult r = run(name, t.str() + g.str(), "");
      ASSERT_EQ(r.status, 0) << "type " << m.type << "\n" << r.out;
      const std::string report = file(name, "korvane.info");
      const size_t at = report.find("  Error, average [%]");
      ASSERT_NE(at, std::string::npos) << "type " << m.type;
      const double error = std::stod(report.substr(at + 30, 20));
      EXPECT_NEAR(error, expected, 1e-5 * std::max(1.0, expected)) << "type " << m.type << ", D1 x " << factor;
      if (factor == 1.0) EXPECT_LT(expected, 1e-9);
      else EXPECT_GT(expected, 1.0) << "the moved value must change the sum";
      // Every design value of the last population stays at its limits.
      for (const auto& p : design_rows(file(name, "design_variables.out")))
        for (size_t j = 0; j < d.size(); ++j) EXPECT_NEAR(p[j], d[j], 1e-4 * std::abs(d[j]));
    }
  }
}

// Faulty commands stop with a numbered message at their data line and
// field, exit status 1, on both routes.
TEST_F(OptimizationGaRun, FaultyCommandsStopAtTheirField) {
  const std::string table = "*TABLE\n\"t\"\n7, 2, 0\n0.0, 1.0\n1.0, 2.0\n*TABLE\n\"w\"\n8, 3, 0\n0.0, 1.0, 2.0\n";
  const std::string function = "*FUNCTION\n1, 0, 0, 0, 0, 0\nD1 + D2 * X1\n";
  struct Case {
    const char* what;
    std::string deck;
    const char* message;
    int line, field;  // data line and field of the first command (0: no position)
  };
  const std::string limits = "1.0, 3.0\n0.0, 1.0\n";
  const Case cases[] = {
      {"missing table", function + table + "*OPTIMIZATION_GA\n1, 20, 5, 2, 0.1, 0.0, 0\n7, 0, 5, 0, 0, 0, 0, 0\n" + limits,
       "Invalid table ID", 2, 3},
      {"columns differ", function + table + "*OPTIMIZATION_GA\n1, 20, 5, 2, 0.1, 0.0, 0\n7, 8, 0, 0, 0, 0, 0, 0\n" + limits,
       "one column count", 2, 2},
      {"too few columns", table + "*OPTIMIZATION_GA\n4, 20, 5, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n" + limits,
       "one column count", 2, 1},
      {"small population", function + table + "*OPTIMIZATION_GA\n1, 3, 5, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n" + limits,
       "Population must be at least 2", 1, 2},
      {"type", table + "*OPTIMIZATION_GA\n6, 20, 5, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n" + limits,
       "Invalid value", 1, 1},
      {"no function 1", table + "*OPTIMIZATION_GA\n1, 20, 5, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n" + limits,
       "Invalid curve/function ID", 1, 1},
      {"no target", function + table + "*OPTIMIZATION_GA\n1, 20, 5, 2, 0.1, 0.0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n" + limits,
       "Missing input", 2, 1},
      {"no iterations", function + table + "*OPTIMIZATION_GA\n1, 20, 0, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n" + limits,
       "Invalid value", 1, 3},
      {"limits crossed", function + table + "*OPTIMIZATION_GA\n1, 20, 5, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n1.0, 3.0\n1.0, 0.0\n",
       "Invalid value", 4, 2},
      {"eleven variables", function + table + "*OPTIMIZATION_GA\n1, 20, 5, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n" +
           [] { std::string s; for (int k = 0; k < 11; ++k) s += "0.0, 1.0\n"; return s; }(),
       "At most 10 design variables", 13, 1},
      {"none below 1000 %", "*FUNCTION\n1, 0, 0, 0, 0, 0\n1000.0 * (D1 + 1.0)\n" + table +
           "*OPTIMIZATION_GA\n1, 20, 5, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n" + limits,
       "No individual has an error below 1000 %", 1, 2},
      {"two commands", function + table + "*OPTIMIZATION_GA\n1, 20, 5, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n" + limits +
           "*OPTIMIZATION_GA\n1, 20, 5, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n" + limits,
       "Multiple commands not allowed", 0, 0},
  };
  int k = 0;
  for (const Case& c : cases)
    for (const std::string route : kRoutes) {
      const std::string name = "case" + std::to_string(k++);
      const RunResult r = run(name, c.deck, route);
      EXPECT_EQ(r.status, 1) << c.what << route << "\n" << r.out << r.err;
      EXPECT_NE(r.out.find("Error in command *OPTIMIZATION_GA"), std::string::npos) << c.what << route << "\n" << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << route << "\n" << r.out;
      if (c.line == 0) continue;
      // The keyword line of the command in the deck as written.
      const std::string text = std::string(kModel) + c.deck;
      const int keyword_line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(text.find("*OPTIMIZATION_GA")), '\n'));
      const std::string where = "at line " + std::to_string(keyword_line + c.line) + "," + std::to_string(c.field) + " in file ";
      EXPECT_NE(r.out.find(where), std::string::npos) << c.what << route << ": " << where << "\n" << r.out;
    }
}

// The population rules and what a stop leaves behind: a deterministic start
// of 3 variables in a population of 30 uses 3 levels (27 individuals), a
// random start of 4 variables needs 16 individuals, only filled target
// slots are reported, and a stop of the activity check prints the best
// design and leaves both files with their headers.
TEST_F(OptimizationGaRun, PopulationRulesAndStopsLeaveTheirTraces) {
  const std::string table = "*TABLE\n\"t\"\n7, 2, 0\n0.0, 1.0\n1.0, 2.0\n";
  const std::string linear = "*FUNCTION\n1, 0, 0, 0, 0, 0\nD1 + D2 * X1 + D3 + D4\n";
  const std::string four = "0.0, 1.0\n0.0, 1.0\n0.0, 0.1\n0.0, 0.1\n";
  const RunResult levels = run("levels", linear + table +
                                             "*OPTIMIZATION_GA\n1, 30, 2, 2, 0.1, 0.0, 1\n0, 7, 0, 0, 0, 0, 0, 0\n"
                                             "0.0, 2.0\n0.0, 2.0\n0.0, 0.1\n",
                               kRoutes[0]);
  ASSERT_EQ(levels.status, 0) << levels.out;
  const std::string report = file("levels", "korvane.info");
  EXPECT_NE(report.find("  Design variables            3\n  Population                  27\n"), std::string::npos)
      << report;
  EXPECT_EQ(design_rows(file("levels", "design_variables.out")).size(), 27u);
  EXPECT_EQ(report.find("  Target data 1 ID."), std::string::npos) << "an empty slot is not reported";
  EXPECT_NE(report.find("  Target data 2 ID.          7\n    Error [%]"), std::string::npos) << report;
  const std::string ga = "*OPTIMIZATION_GA\n1, POP, 2, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n" + four;
  auto with = [&](int population) {
    std::string g = ga;
    g.replace(g.find("POP"), 3, std::to_string(population));
    return linear + table + g;
  };
  const RunResult small = run("small", with(15), kRoutes[1]);
  EXPECT_EQ(small.status, 1);
  EXPECT_NE(small.out.find("Population must be at least 2 to the power"), std::string::npos) << small.out;
  EXPECT_EQ(run("enough", with(16), kRoutes[1]).status, 0);
  // Error 100000 D1 %: of 40 levels of D1 in [0, 1] only D1 = 0 stays below
  // 1000 %, and 40 / 20 = 2 are needed.
  const RunResult few = run("few", "*FUNCTION\n1, 0, 0, 0, 0, 0\nX2 * (1.0 + 1000.0 * D1)\n" + table +
                                       "*OPTIMIZATION_GA\n1, 40, 3, 2, 0.1, 0.0, 1\n7, 0, 0, 0, 0, 0, 0, 0\n0.0, 1.0\n",
                            kRoutes[0]);
  EXPECT_EQ(few.status, 1);
  EXPECT_NE(few.out.find("Less than 5 % of the population is active"), std::string::npos) << few.out;
  const size_t best = few.out.find("Design variables of best individual in population = \n");
  ASSERT_NE(best, std::string::npos) << few.out;
  EXPECT_EQ(few.out.find_first_not_of(' ', few.out.find('\n', best) + 1), few.out.find("0.0000E+00", best)) << few.out;
  const std::string errors = file("few", "solution_errors.out");
  EXPECT_NE(errors.find("#-----------|-----------|---------------|"), std::string::npos) << "the headers stay";
  EXPECT_TRUE(text_series_rows(errors).empty()) << "no generation completed";
  EXPECT_NE(file("few", "design_variables.out").find("#            |     D1     |"), std::string::npos);
}

}  // namespace
