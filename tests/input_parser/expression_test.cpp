/*
 * Checks expression handling from the bare engine up to the evaluator built for decks. The engine
 * compiles text against a symbol table and then yields a value. The evaluator adds the rewriting
 * of percent references, random constants, degree functions and square brackets, and a store of
 * variables, vectors and matrices divided into scopes. Values are mostly read through the eval
 * helper, while other checks look at the rewritten text itself. Evaluators are local to a test, so
 * seeds and stored names do not carry over.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <limits>
#include <sstream>

#include "input_parser/control_flow_manager.h"
#include "input_parser/expr_engine.h"
#include "input_parser/expression_evaluator.h"

using namespace input_parser;

namespace {
// Without okOut a failed evaluation fails the test; with okOut the outcome is only reported, for
// callers that expect a failure.
double eval(ExpressionEvaluator& ev, const std::string& text, bool* okOut = nullptr) {
  double v = -999;
  Result r = ev.evaluate(text, v);
  if (okOut) *okOut = r.first == OK;
  else EXPECT_EQ(r.first, OK) << text << ": " << r.second;
  return v;
}
}  // namespace

TEST(ExprEngine, OperatorsAndPrecedence) {
  ExpressionEvaluator ev;
  // Powers group from the left, so 2^3^2 is 8^2 = 64, and a minus sign applies after the power:
  // 3*-2^2 is 3 * -4 = -12. After a comparison the sign goes first: 1 < -2^2 compares 1 with 4 and
  // gives 1. Remainders take the sign of the left operand, 3/4 is 0.75, and adjacent brackets
  // multiply.
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"1+2*3", 7},        {"(1+2)*3", 9},       {"-2^2", 4},           {"2^3^2", 64},
      {"2^-1", 0.5},       {"7 % 3", 1},         {"-7 % 3", -1},        {"10/4", 2.5},
      {"1 < 2", 1},        {"2 <= 1", 0},        {"3 == 3", 1},         {"3 != 3", 0},
      {"1 and 0", 0},      {"1 or 0", 1},        {"1 < 2 and 3 > 2", 1}, {"not 0", 1},
      {"1 - 2 - 3", -4},   {"8/2/2", 2},         {"2*3^2", 18},         {"1 ? 5 : 6", 5},
      {"abs(-3)", 3},      {"max(1, 7, 3)", 7},  {"min(4,2)", 2},       {"floor(2.7)", 2},
      {"sqrt(16)", 4},     {"exp(0)", 1},        {"atan2(0, 1)", 0},    {"deg2rad(180)", M_PI},
      {"PI", M_PI},        {"2*e", 2 * M_E},     {"1.0 - 3/4", 0.25},   {"1e3 + .5", 1000.5},
      {"1 =< 2", 1},       {"2 => 3", 0},        {"1 || 0", 1},         {"1 && 0", 0},
      {"(2)(3)", 6},       {"0 or 0 or 1", 1},   {"1 + 1 == 2", 1},     {"if(0, 1, 2)", 2},
      {"-(2)^2", -4},      {"(-2^2)", -4},       {"3 - -2^2", 7},       {"-2^2+1", 5},
      {"0.5*2^2^2", 8},    {"2^(1+1)^2", 16},    {"-2*3", -6},          {"1 < -2^2", 1},
      {"3*-2^2", -12},     {"2^1^3^2", 64},      {"6/-2^2", -1.5},
  };
  for (const auto& c : cases) {
    const std::string t = ControlFlowManager::replaceLogicalOperators(c.text);
    bool good = false;
    const double v = eval(ev, t, &good);
    EXPECT_TRUE(good) << c.text;
    EXPECT_NEAR(v, c.want, 1e-12) << c.text << " gave " << v;
  }
}

TEST(ExprEngine, SymbolTableRules) {
  expr::SymbolTable t;
  double x = 1.0;
  EXPECT_TRUE(t.addVariable("Width", x));
  EXPECT_FALSE(t.addVariable("WIDTH", x)) << "names are not case-sensitive";
  EXPECT_FALSE(t.addVariable("1x", x));
  // A dot may stand inside a name, as in p_a.b_2, but not at its end; operator words and function
  // names are reserved.
  EXPECT_FALSE(t.addVariable("a.", x));
  EXPECT_FALSE(t.addVariable("and", x));
  EXPECT_FALSE(t.addVariable("sin", x));
  EXPECT_TRUE(t.addVariable("p_a.b_2", x));
  std::vector<double> empty;
  EXPECT_FALSE(t.addVector("v", empty));

  expr::Expression e;
  e.registerSymbolTable(t);
  expr::Parser p;
  ASSERT_TRUE(p.compile("width * 2", e)) << p.error();
  x = 21.0;  // bound by reference: later writes are seen
  EXPECT_EQ(e.value(), 42.0);
  EXPECT_FALSE(p.compile("width +", e));
  EXPECT_FALSE(p.compile("nosuch + 1", e));
  EXPECT_FALSE(p.compile("sin(1, 2)", e));
  EXPECT_FALSE(p.compile("1 $ 2", e));
}

TEST(ExprEngine, DepthAndSizeLimitsRefuseInsteadOfCrashing) {
  expr::SymbolTable t;
  expr::Expression e;
  e.registerSymbolTable(t);
  expr::Parser p;
  std::string deep(5000, '(');
  deep += "1" + std::string(5000, ')');
  EXPECT_FALSE(p.compile(deep, e));
  // A long sum must be refused even without brackets. The limit lies somewhere between the 1001
  // terms accepted below and the 20001 built here.
  std::string wide = "1";
  for (int i = 0; i < 20000; ++i) wide += "+1";
  EXPECT_FALSE(p.compile(wide, e));
  std::string fits = "1";
  for (int i = 0; i < 1000; ++i) fits += "+1";
  ASSERT_TRUE(p.compile(fits, e));
  EXPECT_EQ(e.value(), 1001.0);
}

TEST(ExpressionEvaluator, RandomConstantsFromDefaultSeed) {
  ExpressionEvaluator ev;
  // Each occurrence draws its own number, left to right, from the sequence of the default seed. A
  // change in the generator or in the order of draws changes these texts.
  EXPECT_EQ(ev.replaceRandomConstants("rnd, rnd+1, (rnd)"),
            "0.63916679528331521, 0.87961792096545088+1, (0.76507826078316743)");
  EXPECT_EQ(ev.replaceRandomConstants("rnd2 xrnd rnd_a %rnd RND"), "rnd2 xrnd rnd_a %rnd RND");
  ExpressionEvaluator a, b;
  // Seed 0 does not select a fixed sequence: two evaluators given it must differ.
  a.setRandomSeed(0);
  b.setRandomSeed(0);
  EXPECT_NE(a.randomUnitInterval(), b.randomUnitInterval());
}

TEST(ExpressionEvaluator, ParameterReferences) {
  ExpressionEvaluator ev;
  ev.setVariable("p_x", 2.0);
  // The value is put in brackets with 17 significant digits, so a sign or a neighbouring operator
  // cannot regroup it and no precision is lost.
  EXPECT_EQ(ev.replaceVariables("%x*3"), "(2.0000000000000000e+00)*3");
  EXPECT_EQ(eval(ev, "%x*3"), 6.0);
  bool good = true;
  eval(ev, "%x(1)", &good);
  EXPECT_FALSE(good);
  ev.setVector("p_v", {10, 20, 30});
  // Indexes count from 1 and are rounded, so 1.5 selects element 2, which is 20. An index outside
  // 1 to 3, or one in brackets of its own, leaves the text unreplaced.
  for (const char* t : {"%v(2)", "%v(1.5)", "%v( 2 )"}) EXPECT_EQ(eval(ev, t), 20.0) << t;
  for (const char* t : {"%v(0)", "%v(4)", "%v((1+1))"}) EXPECT_EQ(ev.replaceVariables(t), t);
  ev.setVariable("p_y", 1.0);
  ev.setVariable("pd_y", 5.0);
  ev.setVariable("pd_z", 5.0);
  // Both p_y and pd_y exist and p_y wins; pd_z is used because there is no p_z.
  EXPECT_EQ(eval(ev, "%y"), 1.0);
  EXPECT_EQ(eval(ev, "%z"), 5.0);
  ev.setVariable("p_b", 3.0);
  EXPECT_EQ(eval(ev, "7 % 4"), 3.0);
  // After a blank the reference is replaced; the bracketed value then joins 7
  // as an implicit product.
  EXPECT_EQ(ev.replaceVariables("7 %b"), "7 (3.0000000000000000e+00)");
  EXPECT_EQ(eval(ev, "[%x]"), eval(ev, "%x"));
  EXPECT_EQ(eval(ev, "[[%x]*2"), 4.0) << "an unmatched bracket is dropped";
}

TEST(ExpressionEvaluator, ConstantsAndDegrees) {
  ExpressionEvaluator ev;
  EXPECT_EQ(eval(ev, " LENGTH "), 2.0);
  EXPECT_EQ(eval(ev, "mm/ton/s"), 2.0);
  EXPECT_EQ(eval(ev, "Stress"), 5.0);
  EXPECT_EQ(eval(ev, "zyx"), 7.0);
  EXPECT_EQ(eval(ev, "ZX"), 6.0);
  // The unit names count only when they are the whole expression: e alone is the code 4, but in
  // 2*e it is Euler's number, and 2*LENGTH does not compile.
  EXPECT_EQ(eval(ev, "e"), 4.0);
  EXPECT_NEAR(eval(ev, "2*e"), 2 * M_E, 1e-15);
  EXPECT_NEAR(eval(ev, "pi"), M_PI, 1e-15);
  EXPECT_EQ(eval(ev, "MM/MG/MS"), 8.0);
  EXPECT_EQ(eval(ev, "NONEEXP"), 28.0);
  EXPECT_EQ(eval(ev, "IMPULSE"), 42.0);
  bool good = true;
  eval(ev, "2*LENGTH", &good);
  EXPECT_FALSE(good);
  EXPECT_NEAR(eval(ev, "sin(30)"), 0.5, 1e-12);
  EXPECT_NEAR(eval(ev, "sinr(0.5235987755982988)"), 0.5, 1e-12);
  EXPECT_EQ(ExpressionEvaluator::convertDeg2Rad("sin(deg2rad(30))"), "sin(deg2rad(30))");
  // Only the outer call gets the conversion; cos(60) inside it is left as written.
  EXPECT_EQ(ExpressionEvaluator::convertDeg2Rad("sin(cos(60))"), "sin(deg2rad(cos(60)))");
  // A match does not need to start a word, so xsin is converted as well, while asin gets its
  // result turned to degrees instead of its argument.
  EXPECT_EQ(ExpressionEvaluator::convertDeg2Rad("xsin(1)+asin(0.5)+cosh(2)"),
            "xsin(deg2rad(1))+rad2deg(asin(0.5))+cosh(2)");
  EXPECT_NEAR(eval(ev, "asin(0.5)"), 30.0, 1e-12) << "inverse functions give degrees";
  EXPECT_NEAR(eval(ev, "atan(1)"), 45.0, 1e-12);
  EXPECT_NEAR(eval(ev, "cosh(0.5)"), std::cosh(0.5), 1e-15) << "hyperbolic functions take no angle";
  EXPECT_NEAR(eval(ev, "asinr(0.5)"), M_PI / 6, 1e-15);
  EXPECT_EQ(ExpressionEvaluator::convertDeg2Rad("atan2(1,2)+sinr(1)+sin(1"), "atan2(1,2)+sinr(1)+sin(1");
  EXPECT_NEAR(eval(ev, "SIN(30)"), std::sin(30.0), 1e-12) << "upper-case names are not rewritten";
  EXPECT_NEAR(eval(ev, "sin(90)"), 1.0, 1e-12);
}

TEST(ExpressionEvaluator, BooleansAndFailureText) {
  ExpressionEvaluator ev;
  bool f = true;
  EXPECT_EQ(ev.evaluateBoolean("0", f).first, OK);
  EXPECT_FALSE(f);
  EXPECT_EQ(ev.evaluateBoolean("0/0", f).first, OK);
  EXPECT_TRUE(f) << "NaN counts as true";
  Result r = ev.evaluateBoolean("1 +* 2", f);
  EXPECT_EQ(r.first, ERROR);
  EXPECT_FALSE(f);
  double v = 5;
  r = ev.evaluate("[%undefined] + sin(1)", v);
  // The message quotes the text after rewriting: brackets gone and deg2rad inserted. The failure
  // also sets v to 0 although it held 5.
  EXPECT_EQ(r.second, "Failed to compile expression: %undefined + sin(deg2rad(1))");
  EXPECT_EQ(v, 0.0);
}

TEST(ExpressionEvaluator, DeckFunctions) {
  ExpressionEvaluator ev;
  const double inf = std::numeric_limits<double>::infinity();
  // H is 1 from zero upwards, and d compares after rounding, halves away from zero, so 2.5 matches
  // 3 and -0.5 matches -1. The optional fourth argument of norminv limits the result to that many
  // standard deviations, whatever its sign: 0.999 would give about 3.09 and is cut to 2.
  struct Case {
    const char* text;
    double want;
    double tol;
  } cases[] = {
      {"H(0)", 1, 0},          {"H(-1e-300)", 0, 0},       {"sign(0)", 1, 0},
      {"sign(-0.0)", 1, 0},    {"d(2.5, 3)", 1, 0},        {"d(-0.5, -1)", 1, 0},
      {"d(0.49, 0)", 1, 0},    {"d(1, 2)", 0, 0},          {"norminv(0, 1, 0.5)", 0, 1e-12},
      {"norminv(10, 2, 0.975)", 13.919927969080115, 1e-6}, {"norminv(0, 1, 0)", -inf, 0},
      {"norminv(0, 1, 0, 3)", -3, 0}, {"norminv(0, 1, 1, -3)", 3, 0}, {"norminv(0, 1, 1.5)", inf, 0},
      {"norminv(0, 1, 0.999, 2)", 2, 0}, {"lognorminv(0, 1, 0)", 0, 0}, {"lognorminv(0, 1, 0.5)", 1, 1e-12},
      {"sinr(1.5707963267948966)", 1, 1e-15}, {"atan2r(1, 0)", 1.5707963267948966, 1e-15},
      {"ln(e)", 1, 1e-15},     {"LN(1)", 0, 0},
  };
  for (const auto& c : cases) {
    const double v = eval(ev, c.text);
    // Infinity minus infinity is NaN, which EXPECT_NEAR would reject, so infinite results are
    // compared directly.
    if (std::isinf(c.want)) EXPECT_EQ(v, c.want) << c.text;
    else EXPECT_NEAR(v, c.want, c.tol) << c.text;
  }
  bool good = true;
  eval(ev, "norminv(1, 2)", &good);
  EXPECT_FALSE(good);
  eval(ev, "norminv(1, 2, 0.5, 3, 4)", &good);
  EXPECT_FALSE(good);
  EXPECT_TRUE(std::isnan(eval(ev, "norminv(0, 1, 0/0)")));

  ev.setMatrix("table_data_7", {{1, 2}, {3, 4}});
  EXPECT_EQ(eval(ev, "table(7, 2, 1)"), 3.0);
  // Arguments are truncated, so this reads table 7, row 2, column 1. A missing table, row or
  // column gives 0, not an error.
  EXPECT_EQ(eval(ev, "table(7.9, 2.9, 1.2)"), 3.0);
  EXPECT_EQ(eval(ev, "table(7, 3, 1)"), 0.0);
  EXPECT_EQ(eval(ev, "table(7, 1, 3)"), 0.0);
  EXPECT_EQ(eval(ev, "table(8, 1, 1)"), 0.0);
}

TEST(ExpressionEvaluator, ScopedStore) {
  ExpressionEvaluator ev;
  ev.setVariable("p_x", 1.0);
  ev.setCurrentScope("A");
  ev.setVariable("p_x", 2.0);
  EXPECT_EQ(ev.getVariable("p_x"), 1.0) << "global scope is searched first";
  ev.setVariable("p_a", 7.0);
  ev.setCurrentScope("B");
  EXPECT_FALSE(ev.hasVariable("p_a")) << "enclosing scopes are not searched";
  ev.setCurrentScope("");
  // The last argument names the scope to store in, whatever the current one is.
  ev.setVariable("p_s", 3.0, "", 0, "", "S");
  EXPECT_FALSE(ev.hasVariable("p_s"));
  bool good = true;
  eval(ev, "p_s", &good);
  EXPECT_FALSE(good) << "a variable stored in another scope is not bound";
  ev.setCurrentScope("S");
  EXPECT_EQ(ev.getVariable("p_s"), 3.0);
  ev.setCurrentScope("");
  EXPECT_EQ(ev.getConstant("zx"), 6);
  // A missing name ends the process, so a caller that is not sure a variable exists has to ask
  // hasVariable first.
  EXPECT_EXIT(ev.getConstant("nosuch"), testing::ExitedWithCode(1), "Constant not found: nosuch");
  EXPECT_EXIT(ev.getVariable("r7"), testing::ExitedWithCode(1), "Variable not found: r7");
  ev.setMatrix("m", {{1}, {1, 2, 3}});
  EXPECT_EQ(ev.getMatrix("m")[1].size(), 3u);
}

TEST(ExpressionEvaluator, VectorsBindByReference) {
  ExpressionEvaluator ev;
  ev.setVector("p_w", {});
  bool good = true;
  eval(ev, "sum(p_w)", &good);
  EXPECT_FALSE(good) << "an empty vector is not bound";
  ev.setVector("p_w", {1, 2});
  EXPECT_EQ(eval(ev, "sum(p_w)"), 3.0);
  // The vector grows from two to three elements and the sum covers all of them: 5 + 6 + 7 = 18.
  ev.setVector("p_w", {5, 6, 7});
  EXPECT_EQ(eval(ev, "sum(p_w)"), 18.0);
}

TEST(ExpressionEvaluator, TextRewrites) {
  ExpressionEvaluator ev;
  EXPECT_EQ(ev.replacePercent("%w", false), "p_w");
  EXPECT_EQ(ev.replacePercent("w", true), "pd_w");
  EXPECT_EQ(ev.replacePercent("a %b", false), "p_a b");
  EXPECT_EQ(ev.replacePercent("%x(3)", false), "p_x(3)");
  ev.setVariable("r1", 1.0);
  ev.setVariable("r2", 3.0);
  EXPECT_EQ(ev.replaceRepeatIterators("r1, 2*r2"), "1, 2*3");
  // Left alone are names with a percent sign in front, names that are part of a longer word, and
  // r7, which has no value.
  EXPECT_EQ(ev.replaceRepeatIterators("%r1 r1x xr1 r1_ r7"), "%r1 r1x xr1 r1_ r7");
  EXPECT_EQ(ExpressionEvaluator::replaceLookup("%a+%b", {{"a", 1.5}}), "(1.5000000000000000e+00)+%b");
  // A counter's text reads back as its value: whole numbers in their digits,
  // other values in six digits where those are exact, else in as many as it takes.
  const struct {
    double value;
    const char* text;
  } iterators[] = {{3, "3"},
                   {999999, "999999"},
                   {1000000, "1000000"},
                   {1234567, "1234567"},
                   {2147483648.0, "2147483648"},
                   {-12, "-12"},
                   {-0.0, "0"},
                   {2.5, "2.5"},
                   {1.0e-7, "1e-07"},
                   {1.0e300, "1e+300"},
                   {0.1, "0.1"},
                   {1.0 / 3.0, "0.3333333333333333"},
                   {1234567.5, "1234567.5"},
                   {123456789012.25, "123456789012.25"}};
  for (const auto& c : iterators) {
    EXPECT_EQ(ExpressionEvaluator::iteratorValueText(c.value), c.text) << c.value;
    EXPECT_EQ(std::strtod(ExpressionEvaluator::iteratorValueText(c.value).c_str(), nullptr), c.value) << c.text;
  }
  // Random values are written with 17 significant digits, unlike counters, where 0.1 stays 0.1.
  EXPECT_EQ(ExpressionEvaluator::randomValueText(0.1), "0.10000000000000001");
}

TEST(ExpressionEvaluator, Listing) {
  ExpressionEvaluator ev;
  ev.setVariable("r1", 3.0);
  ev.setVector("x", {1, 2.5});
  std::ostringstream os;
  ev.printVariables(os);
  const std::string s = os.str();
  EXPECT_NE(s.find("========== Scope: GLOBAL =========="), std::string::npos);
  // The widest global name is the constant "DISPLACEMENT" (12 characters).
  EXPECT_NE(s.find("r1           = 3.000000e+00, , 0, \n"), std::string::npos) << s;
  EXPECT_NE(s.find("x            = [1.000000, 2.500000]\n"), std::string::npos) << s;
  std::ostringstream om;
  ev.printMatrices(om);
  EXPECT_EQ(om.str(), "No matrices defined.\n");
  ev.setMatrix("tab", {{1, 2, 3}, {4, 5, 6}});
  std::ostringstream om2;
  ev.printMatrices(om2);
  EXPECT_NE(om2.str().find("tab (2 x 3):\n     [1.000000, 2.000000, 3.000000]\n"), std::string::npos) << om2.str();
}
