// Expression compiler and stack machine: compiled once, evaluated.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/report/attention_log.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/store/globals.h"
#include "solver/expr/parser.h"
#include "solver/store/globals.h"
#include "solver/expr/parser_shim.h"

namespace {

// What eval() brings back from one evaluation. The count and the number of rows are copied from
// global words that the next evaluation writes again; values is trimmed to the count but keeps at
// least one entry, so values[0] can be read even when nothing came out.
struct Result {
  std::vector<double> values;
  int count = 0;
  int rows = 0;
};

// The parser, the store and the global words are shared by the whole process, so each test starts
// from an emptied store. The helpers compile into function slot 1, and every new compile replaces
// what the last one left there.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Store and global words are cleared before start-up, so a test does not see parameters or
    // flags that an earlier one in the same process left behind.
    db_release_all();
    reset_global_blocks();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep the folders of test processes running side by side
    // apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("korvane_parser_" + std::to_string(::getpid()) + "_" + info->name());
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(db_set_output_folder(dir_.string() + "/"));
    db_startup();
    parser_reset();
    error_code(76, 0, 0, 0);  // reports name *FUNCTION
  }
  void TearDown() override {
    db_release_all();
    reset_global_blocks();
    (void)db_set_output_folder("");
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;

  // Compiles text into function 1 and evaluates it once.
  static Result eval(const std::string& text) {
    // Compiling comes first and fills slot 1; the evaluation then takes the slot number alone.
    // Reals go to the second argument, with room for 100, and the integer output stays null.
    compile(text);
    Result r;
    r.values.assign(100, 0.0);
    function_evaluate(1, r.values.data(), nullptr, 100, 0, 0, 1, 1, 0);
    r.count = iglobal(w::result_count);
    r.rows = iglobal(w::result_rows);
    // With a count of 0 the vector keeps one entry, which is the 0.0 it was filled with unless the
    // evaluation wrote there.
    r.values.resize(static_cast<size_t>(std::max(r.count, 1)));
    return r;
  }

  // The integer way through function_evaluate: the real output is null and the fifth argument is
  // 1. The room is filled with -999 first, so a test can see where writing stopped.
  static std::vector<int32_t> eval_list(const std::string& text, int capacity = 100) {
    compile(text);
    std::vector<int32_t> out(static_cast<size_t>(capacity), -999);
    function_evaluate(1, nullptr, out.data(), capacity, 1, 0, 1, 0, 0);
    return out;
  }

  // The parser works on a fixed line of 160 characters padded with blanks, while the length passed
  // is that of the text itself. Texts must therefore fit in 160 characters. Returns the evaluation
  // class; the argument flags are dropped, so tests that need them call init_function_stack
  // themselves.
  static int compile(const std::string& text, int curve_flag = 0) {
    std::string buf = text;
    buf.resize(160, ' ');
    int cls = 0;
    int32_t flags[10] = {};
    init_function_stack(1, buf.data(), 1, static_cast<int>(text.size()), cls, flags, curve_flag, 0, 0, 160);
    return cls;
  }

  // Variant 0 is a plain definition, 1 makes the parameter visible outside the current scope, and
  // 2 is a default that gives way to a definition already there.
  static void define(const std::string& line, int variant = 0) {
    define_variable_line(line.c_str(), 0, 0, variant, 1, 1);
  }

  // Only the first value is returned; for a vector or matrix use eval().
  static double scalar(const std::string& text) { return eval(text).values[0]; }
};

// Runs the statement in a child with its standard output on standard error,
// so that the death test can read the report.
#define EXPECT_STOPS(statement, text)                                   \
  EXPECT_EXIT(                                                          \
      {                                                                 \
        dup2(fileno(stderr), fileno(stdout));                           \
        statement;                                                      \
      },                                                                \
      ::testing::ExitedWithCode(1), text)

struct Case {
  const char* text;
  double value;
};

TEST_F(ParserTest, ScalarExpressionsEvaluateToTheirValues) {
  define("a = 3");
  // Each definition is worked out from the earlier ones, so the order matters: b becomes 6 and c
  // becomes 6 + 3 = 9.
  define("b = %a * 2");
  define("c = %b + %a");
  parser_set_variable(165, 0.5);  // t
  // The two clocks differ, and the table tells them apart: t*2 gives 1 and smooth_d(2,0,1) its
  // value at 0.5, while smooth_v(2,1,3) gives pi/2, its value at solver time 2, the middle of its
  // span from 1 to 3.
  rglobal(w::time) = 2.0;               // solver time
  parser_set_variable(152, 4.0);  // x
  // Powers group from the left, so 2^3^2 is 8^2 = 64. A leading minus binds to a literal or a
  // function before the power, but not to a variable: -2^2 is 4 and -sin(30)^2 is positive, yet
  // -x^2 is -16. Degrees are divided by 57.295780181884766, slightly more than 180/pi, which is
  // why tan(45) falls short of 1 and asin(1) exceeds 90. Rounding 16777217 gives 16777216, as in
  // single precision, and floor and ceil stop at the ends of the 32-bit range.
  const Case cases[] = {
      {"1+2*3", 7},
      {"(1+2)*3", 9},
      {"2*3^2", 18},
      {"-2^2", 4},  // the sign folds into the literal
      {"-x^2", -16},
      {"-(2+3)", -5},
      {"2^3^2", 64},
      {"10-4-3", 3},
      {"12/3*2", 8},
      {"7/0", 0},
      {"2*-3", -6},
      {"6/-3", -2},
      {"- - 3", 3},
      {"+4", 4},
      {"1.5e2+.5", 150.5},
      {"-8^0.5", 0},
      {"(-8)^0.5", 0},
      {"(-2)^2", 4},
      {"sin(90)", 1},
      {"cos(180)", -1},
      {"tan(45)", 0.9999999816644017},
      {"asin(1)", 90.00000105055241},
      {"atan(1)", 45.00000052527621},
      {"acos(1)", 0},
      {"sinr(0.5)", std::sin(0.5)},
      {"cosr(0.5)", std::cos(0.5)},
      {"tanr(0.5)", std::tan(0.5)},
      {"asinr(0.5)", std::asin(0.5)},
      {"acosr(0.5)", std::acos(0.5)},
      {"atanr(1)", std::atan(1.0)},
      {"exp(1)", std::exp(1.0)},
      {"ln(10)", std::log(10.0)},
      {"log(0)", 0},
      {"log10(1000)", 3},
      {"log10(0)", 0},
      {"sqrt(16)", 4},
      {"sqrt(1 - 5)", 0},
      {"abs(-2.5)", 2.5},
      {"erf(0.5)", std::erf(0.5)},
      {"tanh(0.5)", std::tanh(0.5)},
      {"sign(-3)", -1},
      {"sign(0)", 1},
      {"-sign(2)", -1},
      {"H(0)", 0},
      {"H(2)", 1},
      {"floor(-2.5)", -3},
      {"floor(2)", 2},
      {"round(2.5)", 3},
      {"round(-2.5)", -3},
      {"round(16777217)", 16777216},
      {"ceil(2.5)", 3},
      {"ceil(-2.5)", -2},
      {"ceil(-0.2)", 0},
      {"floor(-1e20)", -2147483648.0},
      {"ceil(1e20)", 2147483648.0},
      {"mod(7,3)", 1},
      {"mod(-7,3)", -1},
      {"mod(7,-3)", 1},
      {"mod(7.5,2)", 1.5},
      {"min(3,1,2)", 1},
      {"max(3,1,2)", 3},
      {"max(1,2)*2", 4},
      {"d(3,3.2,2.6)", 1},
      {"d(1,2)", 0},
      {"d(5)", 1},
      {"norminv(0,1,0.5)", 0},
      {"lognorminv(0,1,0.5)", 1},
      {"norminv(10,2,0.9999999,1)", 12},
      {"croot_max(1,0,0,-8)", 2},
      {"smooth_d(2,0,1)", 2 * 0.5 * (1 - std::cos(3.141592653589793 * 0.5))},
      {"smooth_v(2,1,3)", 3.141592653589793 / 2},
      {"smooth_a(2,0.5,2.5)", 0.5 * 2 * std::pow(3.141592653589793 / 2, 2) * std::cos(3.141592653589793 / 2 * 1.5)},
      {"airy(10,2,0,9.81)", -std::sin(std::sqrt(9.81 * 2 * 3.141592653589793 / 10) * 0.5)},
      {"airy_vp(10,2,0,5,9.81)", 0},
      {"pi", 3.14159265359},
      {"t*2", 1},
      {"x^2+1", 17},
      {"-sin(30)^2", std::pow(std::sin(30 / 57.295780181884766), 2)},
      {"2*sin(30)", 2 * std::sin(30 / 57.295780181884766)},
      {"%a", 3},
      {"%b", 6},
      {"%c", 9},
      {"%a^2-%b", 3},
      {"-%a", -3},
  };
  for (const Case& c : cases) {
    const Result r = eval(c.text);
    ASSERT_GE(r.count, 1) << c.text;
    // The tolerance is absolute up to 1 and relative above it. At 1e-9 it is still tight enough to
    // tell the expected tan(45), about 1.8e-8 below 1, from an exact 1.
    EXPECT_NEAR(r.values[0], c.value, 1e-9 * std::max(1.0, std::fabs(c.value)))
        << c.text << " gave " << r.values[0] << ", off by " << r.values[0] - c.value;
  }
}

TEST_F(ParserTest, DivisionByZero) {
  // A plain quotient by zero is 0; one with a negated divisor follows the
  // floating-point rules.
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {{"7/0", 0}, {"-7/0", 0}, {"0/0", 0}, {"7/(1-1)", 0}, {"1/-0", -inf}, {"-1/-0", inf}};
  for (const Case& c : cases) {
    const Result r = eval(c.text);
    ASSERT_GE(r.count, 1) << c.text;
    // Exact comparison is needed here: the difference of two equal infinities is not a number, so
    // a comparison within a tolerance would fail.
    EXPECT_EQ(r.values[0], c.value) << c.text;
  }
  // The rule for a zero divisor holds for each element of a vector.
  const Result v = eval("[2,4]/0");
  EXPECT_EQ(v.values, (std::vector<double>{0, 0}));
}

TEST_F(ParserTest, WaveRelativeVelocity) {
  // Wave length 10, height 2, gravity 9.81 at x = 0, t = 0: the phase is 0 and
  // the particle below the crest moves at a*omega along x.
  const double om = std::sqrt(2 * 3.141592653589793 / 10 * 9.81);
  // Variables 155 to 157 hold the velocity (3, 4, 5) and 159 to 161 the direction it is projected
  // on, at first x. The amplitude is half the height, 1, so the first case is 3 - 1 * 2.483 =
  // 0.517.
  parser_set_variable(155, 3.0);
  parser_set_variable(156, 4.0);
  parser_set_variable(157, 5.0);
  parser_set_variable(159, 1.0);
  parser_set_variable(160, 0.0);
  parser_set_variable(161, 0.0);
  const Case cases[] = {{"airy_vn(10, 2, 0, 0, 9.81)", 3 - om},
                        {"airy_vn(10, 2, 0, -5, 9.81)", 3 - std::exp(-2 * 3.141592653589793 / 10 * 5) * om},
                        {"airy_vn(10, 2, 0, 0.5, 9.81)", 0}};
  for (const Case& c : cases) EXPECT_NEAR(scalar(c.text), c.value, 1e-12) << c.text;
  // With the direction turned to z the result is the plain 5, because at phase 0 the wave adds no
  // vertical velocity.
  parser_set_variable(159, 0.0);
  parser_set_variable(161, 1.0);
  EXPECT_NEAR(scalar("airy_vn(10, 2, 0, 0, 9.81)"), 5, 1e-12) << "normal along z";
}

TEST_F(ParserTest, BuriedMinePressure) {
  // This has to come before the unit system is set. The statement runs in a child process, so the
  // stop leaves the state of this test as it was.
  EXPECT_STOPS(eval("mine_dry(5, 0, 0, 0, 0.5)"), "mine_dry requires a unit system");
  iglobal(w::unit_system) = 1;
  // Charge of 5 at the origin under a surface at 0.5; a face at (0, 0, 1)
  // facing down towards it. The wave arrives at 1/2000.
  struct Point {
    double z, nz, time;
    bool loaded;
  } points[] = {{1, -1, 1e-3, true}, {1, 1, 1e-3, false}, {1, -1, 1e-4, false}, {-1, -1, 1e-3, false}};
  // Only the first point is loaded. The second faces away from the charge, the third is looked at
  // after 1e-4, before the arrival at 5e-4, and the fourth lies below the charge and faces away
  // from it.
  for (const Point& p : points) {
    parser_set_variable(152, 0);
    parser_set_variable(153, 0);
    parser_set_variable(154, p.z);
    parser_set_variable(159, 0);
    parser_set_variable(160, 0);
    parser_set_variable(161, p.nz);
    parser_set_variable(167, 0);
    rglobal(w::time) = p.time;
    const double v = scalar("mine_dry(5, 0, 0, 0, 0.5)");
    EXPECT_EQ(v > 0, p.loaded) << "z " << p.z << " nz " << p.nz << " time " << p.time << " gave " << v;
  }
  // A side effect of using mine_dry: this global word holds 2 afterwards.
  EXPECT_EQ(iglobal(w::pdomain_impulse), 2);
  // The load decays with the larger of the two rates (here 0.2 c / r = 400).
  parser_set_variable(154, 1);
  parser_set_variable(161, -1);
  rglobal(w::time) = 1e-3;
  const double p1 = scalar("mine_dry(5, 0, 0, 0, 0.5)");
  rglobal(w::time) = 2e-3;
  const double p2 = scalar("mine_dry(5, 0, 0, 0, 0.5)");
  // The ratio cancels the peak pressure, so only the decay is tested: a rate of 400 over 1e-3
  // gives exp(-0.4).
  EXPECT_NEAR(p2 / p1, std::exp(-0.4), 1e-12);
}

TEST_F(ParserTest, ComparisonsAndLogicalOperatorsGiveZeroOrOne) {
  struct L {
    const char* text;
    int value;
  };
  // Results are 0 or 1 whatever the operands, so (5 && 3) == 1 holds. Arithmetic binds before
  // comparison and comparison before the logical operators: 2*3 > 5 && 1 reads as (6 > 5) && 1. A
  // single = compares like ==.
  const L cases[] = {
      {"1 > 0", 1},        {"1 < 0", 0},          {"2 >= 2", 1},       {"2 <= 1", 0},
      {"3 == 3", 1},       {"3 != 3", 0},         {"3 = 3", 1},        {"1 > 0 || 0 > 1", 1},
      {"1 > 0 && 0 > 1", 0}, {"(1 || 0) == 1", 1}, {"(5 && 3) == 1", 1}, {"1+1 == 2", 1},
      {"2*3 > 5 && 1", 1}, {"0 || 0", 0},
  };
  for (const L& c : cases) {
    const auto r = eval_list(c.text);
    EXPECT_EQ(r[0], c.value) << c.text;
  }
}

TEST_F(ParserTest, IntegerListsExpandRanges) {
  auto r = eval_list("1,3..6,9");
  // The seventh entry is included to show that the list ends after six values and the filler
  // stays.
  EXPECT_EQ(std::vector<int32_t>(r.begin(), r.begin() + 7), (std::vector<int32_t>{1, 3, 4, 5, 6, 9, -999}));
  // A range that runs downwards gives its first number only.
  r = eval_list("5..2");
  EXPECT_EQ(r[0], 5);
  EXPECT_EQ(r[1], -999);
  // A range longer than the room is cut off at the capacity without stopping the run.
  r = eval_list("1..10", 3);
  EXPECT_EQ(r, (std::vector<int32_t>{1, 2, 3}));
  r = eval_list("2.6");
  EXPECT_EQ(r[0], 3);
}

TEST_F(ParserTest, VectorsAndMatrices) {
  struct V {
    const char* text;
    std::vector<double> values;
    int rows;
  };
  define("v = [1,2,3]");
  define("m = [1,2;3,4]");
  define("q = [1,2,3;4,5,6;7,8,10]");
  // Matrices are stored row by row, so [1,2;3,4] comes out as 1, 2, 3, 4 and its transpose as 1,
  // 3, 2, 4. Element numbers start at 1 and may be expressions: %v(1+2) is the third element.
  const V cases[] = {
      {"[1,2,3]", {1, 2, 3}, 1},
      {"[1,2,3]+[10,20,30]", {11, 22, 33}, 1},
      {"[1,2,3]-1", {0, 1, 2}, 1},
      {"1-[1,2,3]", {0, -1, -2}, 1},
      {"1+[1,2,3]", {2, 3, 4}, 1},
      {"2*[1,2,3]", {2, 4, 6}, 1},
      {"[2,4,6]/2", {1, 2, 3}, 1},
      {"-[1,2,3]", {-1, -2, -3}, 1},
      {"[1,2;3,4]", {1, 2, 3, 4}, 2},
      {"dot([1,2,3],[4,5,6])", {32}, 1},
      {"-dot([1,2,3],[4,5,6])", {-32}, 1},
      {"cross([1,0,0],[0,1,0])", {0, 0, 1}, 1},
      {"normalize([3,4])", {0.6, 0.8}, 1},
      {"transp([1,2;3,4])", {1, 3, 2, 4}, 2},
      {"inv([4,7;2,6])", {0.6, -0.7, -0.2, 0.4}, 2},
      {"matmul([1,2;3,4],[5,6;7,8])", {19, 22, 43, 50}, 2},
      {"matmul([1,2,3],[1,0,0;0,1,0;0,0,1])", {1, 2, 3}, 1},
      {"rotmat(0,0,1,90)", {0, -1, 0, 1, 0, 0, 0, 0, 1}, 3},
      {"%v", {1, 2, 3}, 1},
      {"%v*2", {2, 4, 6}, 1},
      {"%m", {1, 2, 3, 4}, 2},
      {"%v(2)", {2}, 1},
      {"%v(1+2)", {3}, 1},
      {"dot(%v,%v)", {14}, 1},
      {"inv(%q)", {-2.0 / 3, -4.0 / 3, 1, -2.0 / 3, 11.0 / 3, -2, 1, -2, 1}, 3},
  };
  for (const V& c : cases) {
    const Result r = eval(c.text);
    // The count must match before the loop, which indexes the result by the expected length.
    ASSERT_EQ(r.count, static_cast<int>(c.values.size())) << c.text;
    EXPECT_EQ(r.rows, c.rows) << c.text;
    for (size_t i = 0; i < c.values.size(); ++i) {
      // The tolerance is wider than in the scalar table: with that table's degree factor the
      // cosine of 90 is about 1.8e-8, which 1e-9 would refuse as a 0 of rotmat.
      EXPECT_NEAR(r.values[i], c.values[i], 1e-7) << c.text << " element " << i + 1;
    }
  }
}

TEST_F(ParserTest, CompiledFunctionIsReusedWithNewVariables) {
  // Compiled once, before the loop. The function keeps references to t and x rather than their
  // values, so each evaluation picks up what was set just before it: at i = 1 it is 10 * sin(18
  // degrees) - 1.
  compile("10*sin(360*t)+x");
  double out[1];
  for (int i = 0; i < 5; ++i) {
    const double t = 0.05 * i;
    parser_set_variable(165, t);
    parser_set_variable(152, -i);
    function_evaluate(1, out, nullptr, 1, 0, 0, 1, 1, 0);
    const double expected = 10 * std::sin(360 * t / 57.295780181884766) - i;
    EXPECT_NEAR(out[0], expected, 1e-12) << "t = " << t;
  }
}

TEST_F(ParserTest, EvaluationClassAndArgumentFlags) {
  // The class tells what a value depends on: 3 with the position x, 1 with the time t and 0 for a
  // constant.
  EXPECT_EQ(compile("sin(x)^2"), 3);
  EXPECT_EQ(compile("2*t"), 1);
  EXPECT_EQ(compile("3+4"), 0);
  // epsp sets the first argument flag but leaves the class at 0, so a class of 0 alone does not
  // prove that a text is constant.
  std::string buf = "epsp*2";
  buf.resize(160, ' ');
  int cls = 0;
  int32_t flags[10] = {};
  init_function_stack(1, buf.data(), 1, 6, cls, flags, 0, 0, 0, 160);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(cls, 0);
}

TEST_F(ParserTest, TokensOfTheEdgeCases) {
  int32_t codes[100], ivals[100], cflags[100];
  double rvals[100];
  int count = 0, cls = 0;
  int32_t flags[10] = {};
  // Runs the tokenizer alone, without the later steps that fold signs and expand parameters. The
  // captured arrays are overwritten by each call, so their entries have to be checked before the
  // next one.
  auto tokens = [&](const std::string& t) {
    std::string buf = t;
    buf.resize(160, ' ');
    parse_logical_expression(1, static_cast<int>(t.size()), codes, ivals, rvals, cflags, count,
                             buf.data(), cls, flags, 0, nullptr, 0, 160);
    return std::vector<int32_t>(codes, codes + count);
  };
  // A literal is 4000, a variable 3000 plus its number (x is 3152), and brackets are 1000 and
  // 1001. The values themselves travel in the parallel arrays at the same index, as the 12 of P12
  // does in ivals.
  EXPECT_EQ(tokens("sin(x)^2"), (std::vector<int32_t>{200, 1000, 3152, 1001, 104, 4000}));
  EXPECT_EQ(cls, 3);
  EXPECT_EQ(tokens("P12 && G3"), (std::vector<int32_t>{6, 900, 9}));
  EXPECT_EQ(ivals[0], 12);
  EXPECT_EQ(cls, 1);
  EXPECT_EQ(tokens("1..3"), (std::vector<int32_t>{4000, 105, 4000}));
  EXPECT_EQ(tokens("atanr(1)"), (std::vector<int32_t>{278, 0, 1000, 4000, 1001}));
  EXPECT_EQ(tokens("vabs*2"), (std::vector<int32_t>{3179, 102, 4000}));
  EXPECT_EQ(tokens("X3+D12"), (std::vector<int32_t>{3903, 100, 3932}));
  EXPECT_EQ(tokens("dispx+1"), (std::vector<int32_t>{3187, 100, 4000}));
  EXPECT_EQ(tokens("\tx"), (std::vector<int32_t>{3152})) << "a tab gives no token";
  EXPECT_EQ(tokens("-2"), (std::vector<int32_t>{101, 4000}));
  EXPECT_EQ(tokens(".5"), (std::vector<int32_t>{4000}));
  EXPECT_EQ(rvals[0], 0.5);
  define_variable_line("a = 4", 0, 0, 0, 1, 1);
  // A parameter's token is 4000 plus its place in the table. The seed holds the first place, so a
  // is second and its token is 4002.
  const int a = 4000 + parameter_find("a");
  EXPECT_EQ(tokens("%a(2)"), (std::vector<int32_t>{a, 1000, 4000, 1001}));
  EXPECT_EQ(cflags[0], 1);
  EXPECT_EQ(tokens("%a (2)"), (std::vector<int32_t>{a, 1000, 4000, 1001}));
  EXPECT_EQ(cflags[0], 0) << "a blank before the bracket is no call";
  // This word makes the tokenizer blank quoted text; it is set back so that it does not affect
  // later calls.
  iglobal(w::quoted_text) = 1;
  EXPECT_EQ(tokens("\"steel\"+1"), (std::vector<int32_t>{100, 4000})) << "quoted text is blanked";
  iglobal(w::quoted_text) = 0;
}

// Stored tokens and records of function 1.
std::vector<int32_t> stored_tokens() {
  const FunctionStore fs = function_store();
  std::vector<int32_t> v;
  // The length is found from the far end because zeros also occur inside a list, as in 100, 0,
  // 4000 for "- - 3"; stopping at the first zero would cut such a list short.
  int n = kParserSlots;
  while (n > 0 && fs.type[n - 1] == 0) --n;
  for (int k = 0; k < n; ++k) v.push_back(fs.type[k]);
  return v;
}

std::vector<std::vector<int32_t>> records() {
  const FunctionStore fs = function_store();
  std::vector<std::vector<int32_t>> r;
  // A record is ten integers, and those of function 1 start at the front of the array. They are
  // copied, so a result stays valid after the next compile.
  for (int i = 0; i < fs.length[0]; ++i) r.emplace_back(&fs.oper[10 * i], &fs.oper[10 * i] + 10);
  return r;
}

TEST_F(ParserTest, PreparedTokenLists) {
  define("a = [1,2,3]");
  // In the prepared list each parameter owns 20 consecutive codes, one for each possible element.
  // For a, the second entry, they start at 4001 + 20 = 4021, so %a(2) becomes the single token
  // 4022.
  const int32_t e = 4001 + 20 * (parameter_find("a") - 1);
  struct T {
    const char* text;
    std::vector<int32_t> tokens;
  };
  // A leading minus, or one after a comma, folds into its literal and its token goes away; between
  // two operands or after a bracket it stays as 101. A whole vector is replaced by its element
  // codes between 998 and 999.
  const T cases[] = {
      {"-2", {4000}},
      {"1,-2", {4000, 106, 4000}},
      {"3 - 2", {4000, 101, 4000}},
      {"(-2)", {1000, 101, 4000, 1001}},
      {"- - 3", {100, 0, 4000}},
      {"%a", {998, e, e + 1, e + 2, 0, 999}},
      {"%a(2)", {e + 1}},
      {"rotmat(0,0,1,90)", {271, 1000, 0, 0, 0, 4000, 106, 4000, 106, 4000, 106, 4000, 1001}},
  };
  for (const T& c : cases) {
    compile(c.text);
    EXPECT_EQ(stored_tokens(), c.tokens) << c.text;
  }
  compile("-2");
  // The folded sign has moved into the stored value, and a constant needs no record at evaluation.
  EXPECT_EQ(function_store().rval[0], -2);
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(iglobal(w::compiled_value_count), 1);
}

TEST_F(ParserTest, GeneratedRecords) {
  using R = std::vector<std::vector<int32_t>>;
  compile("x > 2 * y");
  // The tokens x, >, 2, * and y take slots 1 to 5. The first record, with operator 102, starts
  // with 3, the slot of the literal 2; the second, with 903, starts with 1, the slot of x.
  EXPECT_EQ(records(), (R{{3, 5, 6, 102, 0, 3, 3, 0, 0, 0}, {1, 5, 1, 903, 0, 0, 0, 0, 0, 0}}))
      << "the product, then the comparison into the left operand";
  compile("sin x");
  const R plain = records();
  compile("sin(x)");
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0][3], 200);
  EXPECT_EQ(plain[0][3], 200);
  compile("max(1, 2, 3)");
  EXPECT_EQ(records(), (R{{3, 7, 1, 215, 0, 0, 0, 0, 0, 0}}));
  compile("vmax_cfd()");
  EXPECT_EQ(records().size(), 1u);
  compile("thicks(x)");
  EXPECT_TRUE(records().empty()) << "a built-in that takes a value is not applied to a live quantity";
  compile("dot([1,2,3],[4,5,6])");
  // The three products are already summed up by the compile, leaving one value.
  EXPECT_EQ(iglobal(w::compiled_value_count), 1);
  const int32_t offsets[5] = {1000, 0, 0, 0, 0};
  // The offsets are stored under transform 3, the number that init_function_stack then gets as its
  // eighth argument; without it the node id would not move.
  parser_set_transform_offsets(3, offsets);
  std::string buf = "vxn(5)";
  buf.resize(160, ' ');
  int cls = 0;
  int32_t flags[10] = {};
  init_function_stack(1, buf.data(), 1, 6, cls, flags, 0, 3, 0, 160);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0][4], 1000) << "node ids of an include move by its node offset";
  buf = "epsp*fcn(7)";
  buf.resize(160, ' ');
  init_function_stack(1, buf.data(), 1, 11, cls, flags, 0, 0, 0, 160);
  // Calling another function raises the class to 3 and leaves the first flag at 0, where epsp*2
  // gives class 0 and flag 1.
  EXPECT_EQ(cls, 3);
  EXPECT_EQ(flags[0], 0);
  // Compiling also works out the expression with the current variables, so the negative x must be
  // set first; the stop then comes from compile() itself.
  parser_set_variable(152, -1.0);
  EXPECT_STOPS(compile("sqrt(x)"), "Can not take the square root of a negative number");
}

TEST_F(ParserTest, IncludeOffsetsRewriteIds) {
  int32_t codes[100], ivals[100], cflags[100];
  double rvals[100];
  int count = 0, cls = 0;
  int32_t flags[10] = {};
  const int32_t offsets[5] = {0, 0, 0, 0, 100};
  std::string buf = "xs(95)*2";
  buf.resize(160, ' ');
  parse_logical_expression(1, 40, codes, ivals, rvals, cflags, count, buf.data(), cls, flags, 0,
                           offsets, 1, 160);
  // The id is rewritten in the text itself, 95 + 100 = 195, which makes the text one character
  // longer; the buffer needs room for that. The parsed value still holds the 95 that was read.
  EXPECT_EQ(buf.substr(0, 10), "xs(195)*2 ");
  EXPECT_EQ(rvals[2], 95);
}

TEST_F(ParserTest, ParametersInScopes) {
  define("a = 1");
  // Scope 1 is made a child of scope 0. Defining a there adds a second entry that hides the outer
  // one and does not overwrite it.
  parser_scope_data().current_scope = 1;
  parser_scope_data().parent[1] = 0;
  define("a = 5");
  EXPECT_EQ(scalar("%a"), 5);
  define("b = 7", 2);  // default: no visible definition, takes its expression
  define("a = 9", 2);  // default: the current scope holds a, kept
  EXPECT_EQ(scalar("%a"), 5);
  EXPECT_EQ(scalar("%b"), 7);
  define("g = 2", 1);
  parser_scope_data().current_scope = 0;
  EXPECT_EQ(scalar("%a"), 1);
  EXPECT_EQ(scalar("%g"), 2);
  // The five are the seed, a in each of the two scopes, b and g; the default for a added none.
  EXPECT_EQ(parameter_count(), 5);
}

const char* const kBlock[] = {"a = 1", "# note", "b = %a + 1 \"second\"", "*NODE"};
// Next line to hand out. It outlives a test, so a test that uses the reader sets it to 0 first.
int g_next_line = 0;

// Stands in for the deck reader: hands out one line of 160 characters plus the terminator per
// call, and returns false once the four are used up.
bool block_reader(char* line, int& file, int& line_number, int& long_line) {
  if (g_next_line >= 4) return false;
  std::snprintf(line, 161, "%-160s", kBlock[g_next_line]);
  file = 2;
  // Line numbers run from 10, so the third line, which defines b, is reported as 12.
  line_number = 10 + g_next_line++;
  long_line = 0;
  return true;
}

TEST_F(ParserTest, ParameterBlockIsReadToItsEnd) {
  g_next_line = 0;
  parser_set_line_reader(block_reader);
  char line[161];
  std::snprintf(line, sizeof line, "%-160s", "*PARAMETER");
  int file = 1, number = 5;
  // The first line is passed in, and the rest are fetched through the reader until a line that
  // starts another command. The comment line is skipped.
  define_variable(line, 1, 0, 0, 0, file, number);
  EXPECT_EQ(std::string(line, 5), "*NODE") << "the line that ended the block stays in the buffer";
  EXPECT_EQ(scalar("%b"), 2);
  const int b = parameter_find("b");
  EXPECT_EQ(parameter_table().line[b - 1], 12);
  EXPECT_EQ(parameter_table().file[b - 1], 2);
  // The merge pass defines one line with file -1 and line 0.
  std::snprintf(line, sizeof line, "%-160s", "c = 4");
  define_variable(line, 0, 0, 0, 0, file, number);
  EXPECT_EQ(file, -1);
  EXPECT_EQ(scalar("%c"), 4);
  // The reader is a process-wide hook, so it is taken out again for the tests that follow.
  parser_set_line_reader(nullptr);
}

TEST_F(ParserTest, LookupsFollowTheTableWhenItStartsAgain) {
  for (int i = 0; i < 300; ++i) define("p" + std::to_string(i) + " = " + std::to_string(i));
  define("p7 = 70");
  // The redefinition of p7 replaces its value in place: 123 + 70 = 193, with 300 names and the
  // seed making 301 entries.
  EXPECT_EQ(scalar("%p123 + %p7"), 193);
  EXPECT_EQ(parameter_count(), 301);
  // A table emptied in place is looked up afresh.
  iglobal(w::parameter_count) = 0;
  // Puts the seed back as the first entry, which is why q is found at place 2.
  init_parameter_table();
  define("q = 4");
  EXPECT_EQ(parameter_find("p123"), 0);
  EXPECT_EQ(parameter_find("q"), 2);
  // Contents replaced as a whole with as many entries (a dump read back):
  // the new names are found, the old ones are not.
  define("r = 5");
  ASSERT_EQ(parameter_find("r"), 3);
  const int32_t t_codes[kParmNameLength] = {'t'};
  std::copy(t_codes, t_codes + kParmNameLength, &parameter_table().name[2 * kParmNameLength]);
  // The number of entries has not changed, so it cannot show that a name was replaced. The new
  // generation does; the lookup then finds t at the place of r, with the value 5 still there.
  db_new_generation();
  EXPECT_EQ(parameter_find("r"), 0);
  EXPECT_EQ(parameter_find("t"), 3);
  EXPECT_EQ(scalar("%t"), 5);
}

TEST_F(ParserTest, ParameterRedefinitionElementsAndDescriptions) {
  define("a = 2");
  define("a = 3");
  EXPECT_EQ(parameter_count(), 2);
  EXPECT_EQ(scalar("%a"), 3);
  define("e(3) = 4");
  const int e = parameter_find("e");
  ASSERT_GT(e, 0);
  // Assigning element 3 of a new name creates a vector of that length.
  EXPECT_EQ(parameter_table().size[static_cast<size_t>(e - 1)], 3);
  EXPECT_EQ(scalar("%e(3)"), 4);
  define("w = 2.5 \"wall thickness\" , LENGTH");
  const int w = parameter_find("w");
  EXPECT_EQ(std::string(&parameter_table().cname[80 * static_cast<size_t>(w - 1)], 14), "wall thickness");
  EXPECT_EQ(parameter_table().unit[2 * static_cast<size_t>(w - 1)], 2);
  define("seed = 5");
  // The seed is an ordinary entry at the first place, so a definition by that name changes its
  // value.
  EXPECT_EQ(parameter_table().value[0], 5);
}

TEST_F(ParserTest, TimeIntegrationAndCache) {
  curve_records_resize(1);
  lc_idat(1, 1) = 7;
  lc_idat(1, 4) = 2;
  lc_idat(1, 7) = 1;
  // Record word 7 selects the number of time integrations, here one. The stored value starts at 1
  // and grows by 2 * 0.5 a step, giving 2, 3 and 4.
  lc_rdat(1, 2) = 1.0;
  rglobal(w::dt) = 0.5;
  compile("2");
  double out[1];
  const double expected[] = {2, 3, 4};
  for (int i = 0; i < 3; ++i) {
    rglobal(w::time) = 1.0 + i;
    function_evaluate(1, out, nullptr, 1, 0, 0, 0, 1, 0);
    EXPECT_DOUBLE_EQ(out[0], expected[i]) << "step " << i;
    // A second call at the same time must return the stored result; integrating again would give 3
    // instead of 2 at the first step.
    function_evaluate(1, out, nullptr, 1, 0, 0, 0, 1, 0);
    EXPECT_DOUBLE_EQ(out[0], expected[i]) << "second call of step " << i;
  }
  lc_idat(1, 7) = 2;
  lc_rdat(1, 2) = 0.0;
  lc_rdat(1, 4) = 0.0;
  rglobal(w::dt) = 1.0;
  compile("1");
  // Integrated twice with a step of 1, the constant 1 gives rates of 1, 2 and 3, and their running
  // sum is 1, 3 and 6: each step adds the rate already updated.
  const double second[] = {1, 3, 6};
  for (int i = 0; i < 3; ++i) {
    rglobal(w::time) = 10.0 + i;
    function_evaluate(1, out, nullptr, 1, 0, 0, 0, 1, 0);
    EXPECT_DOUBLE_EQ(out[0], second[i]) << "second derivative, step " << i;
  }
}

// Records 1 (a curve, user id 5), 2 and 3 (functions, user ids 10 and 20).
void curves_and_functions(const char* a, const char* b) {
  function_store_resize(4);
  curve_records_resize(4);
  db_expand("ip_lc_u2i", 0, 20, "i");
  db_expand("ip_lc_val", 0, 4, "r");
  // Maps user ids to record numbers. It has 20 entries because the largest id is 20.
  auto u2i = db_segment(ip_lc_u2i);
  u2i(5) = 1;
  u2i(10) = 2;
  u2i(20) = 3;
  auto val = db_segment(ip_lc_val);
  val(1) = 0.0; val(2) = 0.0; val(3) = 1.0; val(4) = 10.0;  // (0,0) to (1,10)
  const int user[3] = {5, 10, 20};
  for (int r = 1; r <= 3; ++r) {
    lc_idat(r, 1) = user[r - 1];
    lc_idat(r, 4) = r == 1 ? 1 : 2;
  }
  lc_idat(1, 2) = 1;
  lc_idat(1, 3) = 2;
  int cls = 0;
  int32_t flags[10] = {};
  std::string ta = a, tb = b;
  const int na = static_cast<int>(ta.size()), nb = static_cast<int>(tb.size());
  ta.resize(160, ' ');
  tb.resize(160, ' ');
  // A text may name a function that is not compiled yet: function 2 can refer to id 20, which is
  // compiled on the next line.
  init_function_stack(2, ta.data(), 1, na, cls, flags, 1, 0, 0, 160);
  init_function_stack(3, tb.data(), 1, nb, cls, flags, 1, 0, 0, 160);
}

TEST_F(ParserTest, FunctionsReferToCurvesAndFunctions) {
  curves_and_functions("fcn(20)+crv(5,0.25)", "2*t");
  parser_set_variable(165, 1.5);
  double out[1];
  function_evaluate(2, out, nullptr, 1, 0, 0, 1, 1, 0);
  // The called function gives 2 * 1.5 = 3 and the curve from (0,0) to (1,10) gives 2.5 at 0.25.
  EXPECT_DOUBLE_EQ(out[0], 3.0 + 2.5);
  EXPECT_EQ(iglobal(w::referenced_id), 20) << "the last reference that ran is left in the referenced id word";
  // dfcn reads this stored word of record 3 instead of evaluating the function: 0.75 * 2 = 1.5.
  lc_rdat(3, 4) = 0.75;
  EXPECT_EQ(scalar("dfcn(20)*2"), 1.5);
  EXPECT_STOPS(eval("dfcn(21)"), "Invalid function/curve ID referenced");
}

TEST_F(ParserTest, FunctionsReferringToEachOtherStop) {
  curves_and_functions("fcn(20)+1", "fcn(10)*2");
  double out[1];
  EXPECT_STOPS(function_evaluate(2, out, nullptr, 1, 0, 0, 1, 1, 0), "Invalid function ID");
  // A function that names itself reads its own stored value.
  curves_and_functions("fcn(10)+1", "1");
  // The stored value 4 takes the place of a recursive call, giving 4 + 1 = 5.
  lc_rdat(2, 2) = 4.0;
  function_evaluate(2, out, nullptr, 1, 0, 0, 1, 1, 0);
  EXPECT_DOUBLE_EQ(out[0], 5.0);
}

TEST_F(ParserTest, NodeAndContactQuantities) {
  // Node user id 7 is internal node 2.
  iglobal(w::largest_node_id) = 7;
  db_expand("ip_node_u2i", 0, 7, "i");
  db_expand("ip_node_coord", 0, 6, "r");
  db_expand("ip_node_velo", 0, 6, "r");
  db_segment(ip_node_u2i)(7) = 2;
  const double coord[6] = {0, 0, 0, 1.5, 2.5, 3.5};
  const double velo[6] = {0, 0, 0, 3, 4, 12};
  for (int k = 0; k < 6; ++k) {
    // Square brackets count from 0 and round ones from 1. Each node has three consecutive entries,
    // so node 2 has the last three, and its speed is the root of 9 + 16 + 144, which is 13.
    db_segment(ip_node_coord)[k] = coord[k];
    db_segment(ip_node_velo)[k] = velo[k];
  }
  iglobal(w::contact_tasks) = 1;
  db_expand("ip_cont_idata", 0, 50, "i");
  db_expand("ip_cont_rdata", 0, 50, "r");
  db_segment(ip_cont_idata)(1) = 4;
  db_segment(ip_cont_rdata)(10) = 6;
  db_segment(ip_cont_rdata)(11) = 8;
  EXPECT_EQ(scalar("yn(7)"), 2.5);
  EXPECT_EQ(scalar("vzn(7)"), 12);
  EXPECT_EQ(scalar("vn(7)"), 13);
  EXPECT_EQ(scalar("fc(4)"), 10);
  EXPECT_EQ(scalar("fuser(2, 7, 2, 0.5)"), 3);
  EXPECT_STOPS(eval("xn(8)"), "Invalid node ID referenced in \\*FUNCTION");
  EXPECT_STOPS(eval("fxc(5)"), "Reference to invalid contact ID");
}

TEST_F(ParserTest, ValueLimitAndCapacity) {
  compile("[1,2,3]");
  double out[3] = {0, 0, 0};
  // The last argument limits the output to one value although there is room for three. The second
  // entry must be checked before the next call, which fills it.
  function_evaluate(1, out, nullptr, 3, 0, 0, 1, 1, 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  function_evaluate(1, out, nullptr, 2, 0, 0, 1, 1, 0);
  EXPECT_EQ(iglobal(w::result_count), 2);
  EXPECT_EQ(out[2], 0) << "a value was written past the caller's room";
}

// A minimal script engine that knows one name and returns twice the sum of the arguments. It keeps
// the last id and argument count, so a test can see what the parser passed.
class StandInScripts : public ParserScriptEngine {
 public:
  int get_id(const char* name, int& id) override {
    if (std::string(name) == "lib.scale") {
      id = 0;
      return 0;
    }
    return 1;
  }
  void run(int id, int count, const double* arguments, int& capacity, double* result) override {
    last_id = id;
    last_count = count;
    double s = 0;
    for (int i = 0; i < count; ++i) s += arguments[i];
    result[0] = 2 * s;
    // On return the capacity holds the number of values written.
    capacity = 1;
  }
  int last_id = -1;
  int last_count = -1;
};

TEST_F(ParserTest, ScriptFunctionsGoThroughTheHook) {
  StandInScripts scripts;
  parser_set_script_engine(&scripts);
  EXPECT_EQ(scalar("lib.scale(1,2)+1"), 7);
  EXPECT_EQ(scripts.last_count, 2);
  EXPECT_EQ(scalar("-lib.scale(1.25)"), -2.5);
  // The list has two entries after two texts that call the same function: names are not merged.
  ASSERT_EQ(parser_script_names().size(), 2u);
  EXPECT_EQ(parser_script_names()[0], "lib.scale");
  // The parser holds a plain pointer to a local object, so the hook must be cleared before that
  // object goes away.
  parser_set_script_engine(nullptr);
}

TEST_F(ParserTest, UserFunctionHook) {
  EXPECT_EQ(scalar("fuser(1, 4.5)"), 4.5);
  EXPECT_EQ(scalar("fuser(3, 4.5)"), 0);
  // With this word set, the same call gives 0 instead of its argument.
  iglobal(w::curve_cache) = 1;
  EXPECT_EQ(scalar("fuser(1, 4.5)"), 0);
}

TEST_F(ParserTest, ScriptAccessToParameters) {
  define("n = [3, 7]");
  define("w = 2.5");
  define("big = 12000");
  struct Q {
    const char* name;
    int size;
    int flag;
  };
  const Q cases[] = {{"n", 2, 1}, {"w", 1, 0}, {"big", 1, 0}};
  for (const Q& q : cases) {
    // Preset to -1, so an output that the call leaves alone can be told from a real answer.
    int index = -1, size = -1, flag = -1;
    get_parameter_info(q.name, static_cast<int>(std::strlen(q.name)), index, size, flag);
    EXPECT_EQ(index, parameter_find(q.name)) << q.name;
    EXPECT_EQ(size, q.size) << q.name;
    EXPECT_EQ(flag, q.flag) << q.name;
  }
  int index = -1, size = -1, flag = -1;
  get_parameter_info("none", 4, index, size, flag);
  EXPECT_EQ(index, -1) << "an unknown name changed the outputs";
  double v = 0;
  get_parameter_value(parameter_find("n"), 2, v);
  EXPECT_EQ(v, 7);
  char line[161];
  std::snprintf(line, sizeof line, "%-160s", "  thick, 1.0, 3.0");
  define_optimization_variable(line, 1, 9);
  define_optimization_variable(line, 1, 10);
  // The seed, n, w, big and two entries named thick make six.
  EXPECT_EQ(parameter_count(), 6) << "design variables are appended without a search";
  EXPECT_EQ(parameter_name(6), "thick");
}

TEST_F(ParserTest, LogicalTokenList) {
  const int32_t codes[] = {4000, 903, 4000, 901, 4000, 903, 4000};
  const double vals[] = {1, 0, 0, 0, 0, 0, 1};
  // The list reads 1 > 0 || 0 > 1, which is true. Entries of vals beside an operator are not used.
  EXPECT_EQ(if_clause(codes, vals, 7), 1);
  // An empty condition counts as true.
  EXPECT_EQ(if_clause(codes, vals, 0), 1);
}

TEST_F(ParserTest, RandomNumbersRepeatWithTheSeed) {
  int seed = 5;
  set_random_generator_seed(seed);
  const double a = parser_random_uniform();
  const double b = parser_random_uniform();
  set_random_generator_seed(seed);
  EXPECT_EQ(parser_random_uniform(), a);
  EXPECT_EQ(parser_random_uniform(), b);
  EXPECT_NE(a, b);
  EXPECT_GE(a, 0.0);
  EXPECT_LT(a, 1.0);
  EXPECT_EQ(parameter_table().value[0], 5.0);
}

TEST_F(ParserTest, TextSubstitution) {
  iglobal(w::second_deck_pass) = 1;
  define("n = 12");
  define("h = 2.5");
  char line[81];
  std::snprintf(line, sizeof line, "%-80s", "1, (%n), 3");
  parse_and_replace_parameters(line, 80);
  // The number goes in with a blank on either side, so the text grows and the rest of the line
  // moves right.
  EXPECT_EQ(std::string(line, 14), "1, ( 12 ), 3  ");
  // The line holds 80 characters: a longer scan length reads no further.
  char wide[161];
  std::snprintf(wide, sizeof wide, "%-90s%-70s", "2, %n", "%h");
  parse_and_replace_parameters(wide, 160);
  EXPECT_EQ(std::string(wide, 8), "2, 12   ");
  EXPECT_EQ(std::string(wide + 90, 2), "%h");
  char title[161];
  std::snprintf(title, sizeof title, "%-160s", "plate [%h+1] thick");
  parse_and_evaluate_comment(title, 0);
  // The bracketed expression is replaced, brackets included, by its value in exponent form: 2.5 +
  // 1 = 3.5.
  EXPECT_EQ(std::string(title, 26), "plate 0.350E+01 thick     ");
  char data[21];
  std::snprintf(data, sizeof data, "%-20s", ",1,,2");
  adjust_string_for_commas(data, 20);
  // Empty fields, the first one included, are filled with 0.
  EXPECT_EQ(std::string(data, 8), "0,1,0,2 ");
}

// A file that cannot be opened reads as empty text. A check that something is absent would then
// pass, so it says something only beside one that finds text in the same file.
std::string read_text(const std::filesystem::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "r");
  std::string s;
  if (f == nullptr) return s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

TEST_F(ParserTest, ParameterEchoHidesSecretsAndLogsUnreadEntries) {
  ASSERT_TRUE(korvane::set_output_folder(dir_.string()));
  korvane::output_file_names();
  iglobal(w::run_report) = 1;
  ASSERT_TRUE(korvane::open_run_report(false));
  const std::string attn = (dir_ / "korvane.attn").string();
  attention_create(attn.c_str(), "1", "1");
  define("n = 3");
  define("w = 2.5 \"wall\"");
  define("m = [1,2;3,4]");
  // The mark is taken when a parameter is defined, so the word is on for key alone.
  iglobal(w::secret_flag) = 1;
  define("key = 42");
  iglobal(w::secret_flag) = 0;
  // Refers to n and m but not to w, which leaves w as the one to be logged as unread.
  eval("%n+%m");
  write_variable();
  // Closed before reading, so that the whole report is in the file.
  korvane::close_run_report();
  const std::string report = read_text(dir_ / "korvane.info");
  EXPECT_NE(report.find("[ COMMAND FILE PARAMETERS ]"), std::string::npos) << report;
  EXPECT_NE(report.find("\n  Intrinsic:\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  seed"), std::string::npos) << report;
  EXPECT_NE(report.find("seed to random number generator"), std::string::npos) << report;
  EXPECT_NE(report.find("  m(2,1)"), std::string::npos) << report;
  EXPECT_NE(report.find("wall"), std::string::npos) << report;
  EXPECT_EQ(report.find("key"), std::string::npos) << "a secret parameter was echoed:\n" << report;
  const std::string log = read_text(attn);
  EXPECT_NE(log.find("Unreferenced command file parameter"), std::string::npos) << log;
  EXPECT_NE(log.find("parameter = 'w'"), std::string::npos) << log;
  const int32_t codes[] = {4000, 902, 4000};
  const double vals[] = {1, 0, 1};
  EXPECT_EQ(if_clause(codes, vals, 3), 1);
  // The log is read anew, since the copy above was taken before if_clause added its note.
  EXPECT_NE(read_text(attn).find("please use == and not ="), std::string::npos) << "a single = is noted";
  EXPECT_EQ(log.find("parameter = 'n'"), std::string::npos) << "a referenced parameter was logged:\n" << log;
}

TEST_F(ParserTest, ExpressionFieldsOfDeckLines) {
  char field[161];
  std::snprintf(field, sizeof field, "%-160s", "2*3+1");
  double r[4] = {};
  look_for_expression(field, 1, 5, r, nullptr, 4, 0, 0);
  EXPECT_EQ(r[0], 7);
  int32_t ir[4] = {};
  std::snprintf(field, sizeof field, "%-160s", "2.6");
  look_for_expression(field, 1, 3, nullptr, ir, 4, 1, 0);
  EXPECT_EQ(ir[0], 3);
  std::snprintf(field, sizeof field, "%-160s", "x*2");
  // The field depends on a position, so it has no fixed value when the deck is read, and the run
  // stops.
  EXPECT_STOPS(look_for_expression(field, 1, 3, r, nullptr, 4, 0, 0), "Invalid expression");
  char text[161];
  std::snprintf(text, sizeof text, "%-160s", "a b");
  clean_up_blanks(text, 1);
  EXPECT_EQ(std::string(text, 3), "ab ");
}

struct ErrorCase {
  const char* text;
  const char* message;
};

TEST_F(ParserTest, ErrorsStopWithTheirMessages) {
  // The messages are regular expressions, which is why stars and brackets in them are escaped.
  // Names must match in full: sinx is not read as sin and x, nor dispxx as dispx.
  const ErrorCase cases[] = {
      {"sinx(2)", "Invalid expression"},
      {"dispxx", "Invalid expression"},
      {"(1+2", "Unbalanced parentheses"},
      {"1+2)", "Unbalanced parentheses"},
      {"%nothere+1", "Invalid expression"},
      {"1.2.3", "Invalid expression"},
      {"2e", "Invalid expression"},
      {"P+1", "Invalid input format"},
      {"sqrt(-4)", "Can not take the square root of a negative number"},
      {"2(3)", "Missing operator before left parenthesis"},
      {"(3)2", "Missing operator after right parenthesis"},
      {"1+*2", "Invalid operation"},
      {"[1,2]+[1,2,3]", "Invalid vector length in add or subtract operation"},
      {"cross([1,0],[0,1])", "Invalid vector length in cross product function"},
      {"smooth_d(1,0)", "Invalid expression"},
      {"vmax_cfd(1)", "No arguments are allowed when calling intrinsic function vmax_cfd"},
      {"matmul([1,2],[1,2,3])", "Error: matmul"},
      {"fxj(3)+1", "Invalid rigid body joint ID"},
      {"path_proj(1)", "No \\*PATH_PROJECT has the projection ID"},
      {"path(3, 0.5)", "No \\*PATH has the path ID"},
      {"xs(3)", "Invalid sensor ID \\(3\\)"},
      {"max(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21)*0+mod(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21)", "Invalid expression"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_STOPS(eval(c.text), c.message) << c.text;
  }
}

TEST_F(ParserTest, ParameterErrorsStopWithTheirMessages) {
  define("v = [1,2,3]");
  EXPECT_STOPS(eval("%v(4)"), "Undefined variable");
  // An index must be a constant; one computed from elements is allowed but checked as well, as the
  // next case with 1 + 3 = 4 shows.
  EXPECT_STOPS(eval("%v(t)"), "Invalid index");
  EXPECT_STOPS(eval("%v(%v(1)+3)"), "Undefined variable");
  // Both ends are tried, written out and computed. With 20 codes to a parameter, index 21 would
  // fall on the first code of the next one, so it must be refused.
  for (const char* index : {"%v(0)", "%v(21)", "%v(-1)", "%v(%v(1)-1)", "%v(%v(3)*7)"})
    EXPECT_STOPS(eval(index), "Undefined variable|Invalid expression|Invalid index") << index;
  // A parameter that refers to one not yet defined, or to itself.
  EXPECT_STOPS(define("p = %q + 1"), "Invalid expression");
  EXPECT_STOPS(define("r = %r + 1"), "Undefined variable");
  EXPECT_STOPS(define("x(21) = 1"), "Invalid expression");
  EXPECT_STOPS(define("x(1a) = 1"), "Invalid expression");
  EXPECT_STOPS(define(std::string(41, 'n') + " = 1"), "Invalid expression");
}

TEST_F(ParserTest, TableCapacityIsRefused) {
  // Appending directly skips the search for the name, so the same name can fill the table.
  // Counting starts after the seed.
  for (int i = parameter_count(); i < kParmCapacity; ++i) {
    const int32_t codes[kParmNameLength] = {'k'};
    parameter_append(codes);
  }
  EXPECT_EQ(parameter_count(), kParmCapacity);
  EXPECT_STOPS(define("one_more = 1"), "Too many parameters: the parameter table holds at most 100000 entries");
}

TEST_F(ParserTest, TooManyTokensOrRecordsAreRefused) {
  std::string many = "1";
  // Makes 121 tokens in 121 characters, which fits the 160 of a line, so the refusal comes from
  // the number of tokens and not from the length.
  for (int i = 0; i < 60; ++i) many += "+1";
  EXPECT_STOPS(eval(many), "Invalid expression");
}

}  // namespace
