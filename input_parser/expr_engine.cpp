/*
 * Turns the text of a formula into a tree of nodes and computes its value on demand. Names live in
 * a symbol table that keeps the addresses of the caller's variables, vectors and variadic function
 * objects. A compile pulls tokens one at a time through a recursive descent parser, resolves each
 * name against the built-ins and then the table, and hands the finished tree to the expression.
 * Evaluation then walks that tree without consulting the table, reading bound variables through
 * their pointers, so a changed variable shows at the next evaluation without a new compile. The
 * table must therefore be registered and filled before compiling, and the bound objects must
 * outlive the trees.
 */
#include "input_parser/expr_engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace input_parser::expr {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative char values other than
// EOF.
std::string lower(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

double truth(bool b) { return b ? 1.0 : 0.0; }

// Built-in functions: name, arity range, implementation over the argument list.
struct Builtin {
  // Both limits apply to the arguments as written, checked at compile time. The elements a vector
  // expands to are not counted against maxArgs.
  size_t minArgs;
  size_t maxArgs;
  bool takesVectors;  // vector arguments expand to their elements
  double (*fn)(const double* a, size_t n);
};

// NaN fails both comparisons and so gives 0.
double sgn(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }
// Mirrors negative input so that halves move away from zero on both sides: 2.5 gives floor(3.0) =
// 3 and -2.5 gives -floor(3.0) = -3.
double roundHalfAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// Built once on first use and never changed afterwards, so nodes can keep pointers to its entries.
// Keys must be lower case because lookups pass a lowered name.
const std::unordered_map<std::string, Builtin>& builtins() {
  // Scalar entries index a[] directly and rely on the compile-time count check. clamp and inrange
  // take the lower bound first, then the value, then the upper bound: clamp(0, 5, 3) gives 3.
  static const std::unordered_map<std::string, Builtin> table = {
      {"abs", {1, 1, false, [](const double* a, size_t) { return std::fabs(a[0]); }}},
      {"acos", {1, 1, false, [](const double* a, size_t) { return std::acos(a[0]); }}},
      {"acosh", {1, 1, false, [](const double* a, size_t) { return std::acosh(a[0]); }}},
      {"asin", {1, 1, false, [](const double* a, size_t) { return std::asin(a[0]); }}},
      {"asinh", {1, 1, false, [](const double* a, size_t) { return std::asinh(a[0]); }}},
      {"atan", {1, 1, false, [](const double* a, size_t) { return std::atan(a[0]); }}},
      {"atanh", {1, 1, false, [](const double* a, size_t) { return std::atanh(a[0]); }}},
      {"ceil", {1, 1, false, [](const double* a, size_t) { return std::ceil(a[0]); }}},
      {"cos", {1, 1, false, [](const double* a, size_t) { return std::cos(a[0]); }}},
      {"cosh", {1, 1, false, [](const double* a, size_t) { return std::cosh(a[0]); }}},
      {"cot", {1, 1, false, [](const double* a, size_t) { return 1.0 / std::tan(a[0]); }}},
      {"csc", {1, 1, false, [](const double* a, size_t) { return 1.0 / std::sin(a[0]); }}},
      {"sec", {1, 1, false, [](const double* a, size_t) { return 1.0 / std::cos(a[0]); }}},
      {"deg2rad", {1, 1, false, [](const double* a, size_t) { return a[0] * (M_PI / 180.0); }}},
      {"rad2deg", {1, 1, false, [](const double* a, size_t) { return a[0] * (180.0 / M_PI); }}},
      {"deg2grad", {1, 1, false, [](const double* a, size_t) { return a[0] * (10.0 / 9.0); }}},
      {"grad2deg", {1, 1, false, [](const double* a, size_t) { return a[0] * (9.0 / 10.0); }}},
      {"erf", {1, 1, false, [](const double* a, size_t) { return std::erf(a[0]); }}},
      {"erfc", {1, 1, false, [](const double* a, size_t) { return std::erfc(a[0]); }}},
      {"exp", {1, 1, false, [](const double* a, size_t) { return std::exp(a[0]); }}},
      {"expm1", {1, 1, false, [](const double* a, size_t) { return std::expm1(a[0]); }}},
      {"floor", {1, 1, false, [](const double* a, size_t) { return std::floor(a[0]); }}},
      {"frac", {1, 1, false, [](const double* a, size_t) { return a[0] - std::trunc(a[0]); }}},
      {"log", {1, 1, false, [](const double* a, size_t) { return std::log(a[0]); }}},
      {"log10", {1, 1, false, [](const double* a, size_t) { return std::log10(a[0]); }}},
      {"log1p", {1, 1, false, [](const double* a, size_t) { return std::log1p(a[0]); }}},
      {"log2", {1, 1, false, [](const double* a, size_t) { return std::log2(a[0]); }}},
      {"ncdf", {1, 1, false, [](const double* a, size_t) { return 0.5 * std::erfc(-a[0] / std::sqrt(2.0)); }}},
      {"round", {1, 1, false, [](const double* a, size_t) { return roundHalfAway(a[0]); }}},
      {"sgn", {1, 1, false, [](const double* a, size_t) { return sgn(a[0]); }}},
      {"sin", {1, 1, false, [](const double* a, size_t) { return std::sin(a[0]); }}},
      {"sinc", {1, 1, false, [](const double* a, size_t) { return a[0] == 0.0 ? 1.0 : std::sin(a[0]) / a[0]; }}},
      {"sinh", {1, 1, false, [](const double* a, size_t) { return std::sinh(a[0]); }}},
      {"sqrt", {1, 1, false, [](const double* a, size_t) { return std::sqrt(a[0]); }}},
      {"tan", {1, 1, false, [](const double* a, size_t) { return std::tan(a[0]); }}},
      {"tanh", {1, 1, false, [](const double* a, size_t) { return std::tanh(a[0]); }}},
      {"trunc", {1, 1, false, [](const double* a, size_t) { return std::trunc(a[0]); }}},
      {"atan2", {2, 2, false, [](const double* a, size_t) { return std::atan2(a[0], a[1]); }}},
      {"pow", {2, 2, false, [](const double* a, size_t) { return std::pow(a[0], a[1]); }}},
      {"hypot", {2, 2, false, [](const double* a, size_t) { return std::hypot(a[0], a[1]); }}},
      {"logn", {2, 2, false, [](const double* a, size_t) { return std::log(a[0]) / std::log(a[1]); }}},
      {"root", {2, 2, false, [](const double* a, size_t) { return std::pow(a[0], 1.0 / a[1]); }}},
      {"roundn", {2, 2, false, [](const double* a, size_t) {
         // The second argument is a count of decimals, cut to a whole number: roundn(1.25, 1) has
         // f = 10, rounds 12.5 to 13 and returns 1.3.
         const double f = std::pow(10.0, std::trunc(a[1]));
         return roundHalfAway(a[0] * f) / f; }}},
      {"equal", {2, 2, false, [](const double* a, size_t) { return truth(a[0] == a[1]); }}},
      {"not_equal", {2, 2, false, [](const double* a, size_t) { return truth(a[0] != a[1]); }}},
      {"clamp", {3, 3, false, [](const double* a, size_t) { return a[1] < a[0] ? a[0] : (a[1] > a[2] ? a[2] : a[1]); }}},
      {"inrange", {3, 3, false, [](const double* a, size_t) { return truth(a[0] <= a[1] && a[1] <= a[2]); }}},
      {"min", {1, 1000, true, [](const double* a, size_t n) { return *std::min_element(a, a + n); }}},
      {"max", {1, 1000, true, [](const double* a, size_t n) { return *std::max_element(a, a + n); }}},
      {"sum", {1, 1000, true, [](const double* a, size_t n) { double s = 0; for (size_t i = 0; i < n; ++i) s += a[i]; return s; }}},
      {"mul", {1, 1000, true, [](const double* a, size_t n) { double s = 1; for (size_t i = 0; i < n; ++i) s *= a[i]; return s; }}},
      {"avg", {1, 1000, true, [](const double* a, size_t n) { double s = 0; for (size_t i = 0; i < n; ++i) s += a[i]; return s / static_cast<double>(n); }}},
  };
  return table;
}

// Words that may not become symbol names, whether or not the grammar gives them a meaning. Entries
// must be lower case, as reservedWord() looks them up after lowering.
const std::unordered_set<std::string>& keywords() {
  static const std::unordered_set<std::string> k = {
      "and", "nand", "or", "nor", "xor", "xnor", "not", "in", "like", "ilike", "if", "else",
      "for", "while", "repeat", "until", "switch", "case", "default", "break", "continue",
      "return", "var", "true", "false", "null", "swap", "mand", "mor", "const", "vector"};
  return k;
}

}  // namespace

// ---------------------------------------------------------------------------
// Symbol table

bool SymbolTable::validSymbol(const std::string& name) {
  // A leading underscore is refused here although the tokenizer reads it as part of a name, so
  // such a name ends as an undefined symbol.
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
  // The tokenizer drops trailing dots from a name, so a symbol ending in one could not be reached
  // from an expression.
  return name.back() != '.';
}

// Covers built-in function names as well, so a user symbol cannot clash with one. parsePrimary()
// depends on this when it tries built-ins before the table.
bool SymbolTable::reservedWord(const std::string& name) {
  const std::string l = lower(name);
  return keywords().count(l) > 0 || builtins().count(l) > 0;
}

// The single gate for new symbols. The lowered name is the key while the entry keeps the caller's
// spelling, so after "Abc" is added, "ABC" is refused and variableList() still reports "Abc".
bool SymbolTable::add(const std::string& name, Entry e) {
  if (!validSymbol(name) || reservedWord(name)) return false;
  const std::string key = lower(name);
  if (entries.count(key)) return false;
  e.name = name;
  entries.emplace(key, std::move(e));
  return true;
}

// Keeps the address, not the value: ref must stay alive and in place as long as the table or a
// tree compiled from it is used.
bool SymbolTable::addVariable(const std::string& name, double& ref) {
  Entry e;
  e.kind = Kind::Variable;
  e.var = &ref;
  return add(name, e);
}
// The value is copied into the entry, and again into each node that uses it, so it is fixed once
// an expression is compiled.
bool SymbolTable::addConstant(const std::string& name, double value) {
  Entry e;
  e.kind = Kind::Constant;
  e.constant = value;
  return add(name, e);
}
// Stores the address of the vector object rather than of its data, so the caller may resize it
// later; the evaluator reads the current size each time.
bool SymbolTable::addVector(const std::string& name, std::vector<double>& ref) {
  if (ref.empty()) return false;
  Entry e;
  e.kind = Kind::Vector;
  e.vec = &ref;
  return add(name, e);
}
bool SymbolTable::addFunction(const std::string& name, Function1 f) {
  Entry e;
  e.kind = Kind::F1;
  e.f1 = f;
  return add(name, e);
}
bool SymbolTable::addFunction(const std::string& name, Function2 f) {
  Entry e;
  e.kind = Kind::F2;
  e.f2 = f;
  return add(name, e);
}
bool SymbolTable::addFunction(const std::string& name, Function3 f) {
  Entry e;
  e.kind = Kind::F3;
  e.f3 = f;
  return add(name, e);
}
// Unlike the plain function pointers, this binds an object by address, and the caller keeps
// ownership of it.
bool SymbolTable::addFunction(const std::string& name, VariadicFunction& f) {
  Entry e;
  e.kind = Kind::Variadic;
  e.fv = &f;
  return add(name, e);
}
// Expressions compiled earlier hold copies of the entry's pointers, not the entry, so they go on
// working as long as the bound objects live.
bool SymbolTable::removeSymbol(const std::string& name) { return entries.erase(lower(name)) > 0; }
bool SymbolTable::symbolExists(const std::string& name) const { return entries.count(lower(name)) > 0; }

// The pointer leads into the map and stays valid until that symbol is removed; adding other
// symbols does not move it.
const SymbolTable::Entry* SymbolTable::find(const std::string& name) const {
  auto it = entries.find(lower(name));
  return it == entries.end() ? nullptr : &it->second;
}

// The map is ordered by its lower-case keys, which gives the case-insensitive order, while the
// output carries the original spelling.
std::vector<std::string> SymbolTable::variableList() const {
  std::vector<std::string> out;
  for (const auto& [key, e] : entries)
    if (e.kind == Kind::Variable || e.kind == Kind::Constant) out.push_back(e.name);
  return out;
}

// For a variable this is the caller's own double; for a constant it points inside the table entry
// and ends with it. Vectors and functions give nullptr, just like unknown names.
const double* SymbolTable::variableValue(const std::string& name) const {
  const Entry* e = find(name);
  if (!e) return nullptr;
  if (e->kind == Kind::Variable) return e->var;
  if (e->kind == Kind::Constant) return &e->constant;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Expression tree

enum class Op {
  Number, Variable, VectorElement, VectorRef, Neg, Not, Add, Sub, Mul, Div, Mod, Pow,
  Lt, Le, Gt, Ge, Eq, Ne, And, Or, Nand, Nor, Xor, Xnor, Ternary, Call1, Call2, Call3,
  CallVariadic, CallBuiltin
};

// One tree node. It owns its kids but not what var, vec, fv or builtin point to. Only the fields
// that belong to op are filled; the others keep their defaults.
struct Node {
  Op op = Op::Number;
  double number = 0.0;
  const double* var = nullptr;
  const std::vector<double>* vec = nullptr;
  Function1 f1 = nullptr;
  Function2 f2 = nullptr;
  Function3 f3 = nullptr;
  VariadicFunction* fv = nullptr;
  const Builtin* builtin = nullptr;
  std::vector<std::unique_ptr<Node>> kids;

  // Computes the value recursively, with nothing cached between calls. Indexing into kids is
  // unchecked, because the compiler fixes the count for each operation. For arithmetic,
  // comparisons and function pointer calls C++ does not fix which operand runs first, which
  // matters if a called function has side effects.
  double eval() const {
    switch (op) {
      case Op::Number: return number;
      case Op::Variable: return *var;
      case Op::VectorElement: {
        const double i = kids[0]->eval();
        // Written as !(i >= 0) so that NaN is caught along with negatives. Both tests must come
        // before the cast, since converting an out-of-range double to size_t is undefined. The
        // fraction is dropped: index 1.9 reads element 1, while -0.5 gives NaN.
        if (!(i >= 0) || i >= static_cast<double>(vec->size())) return std::numeric_limits<double>::quiet_NaN();
        return (*vec)[static_cast<size_t>(i)];
      }
      case Op::VectorRef: return vec->empty() ? 0.0 : (*vec)[0];
      case Op::Neg: return -kids[0]->eval();
      // Anything other than zero counts as true in the logical operations, NaN included, so the
      // negation of NaN is 0.
      case Op::Not: return truth(kids[0]->eval() == 0.0);
      case Op::Add: return kids[0]->eval() + kids[1]->eval();
      case Op::Sub: return kids[0]->eval() - kids[1]->eval();
      case Op::Mul: return kids[0]->eval() * kids[1]->eval();
      case Op::Div: return kids[0]->eval() / kids[1]->eval();
      // fmod takes the sign of the dividend: -7 % 3 is -1.
      case Op::Mod: return std::fmod(kids[0]->eval(), kids[1]->eval());
      case Op::Pow: return std::pow(kids[0]->eval(), kids[1]->eval());
      case Op::Lt: return truth(kids[0]->eval() < kids[1]->eval());
      case Op::Le: return truth(kids[0]->eval() <= kids[1]->eval());
      case Op::Gt: return truth(kids[0]->eval() > kids[1]->eval());
      case Op::Ge: return truth(kids[0]->eval() >= kids[1]->eval());
      case Op::Eq: return truth(kids[0]->eval() == kids[1]->eval());
      case Op::Ne: return truth(kids[0]->eval() != kids[1]->eval());
      // The right side is evaluated only when the left does not settle the result. Or, Nand and
      // Nor do the same, whereas Xor and Xnor need both sides.
      case Op::And: return truth(kids[0]->eval() != 0.0 && kids[1]->eval() != 0.0);
      case Op::Or: return truth(kids[0]->eval() != 0.0 || kids[1]->eval() != 0.0);
      case Op::Nand: return truth(!(kids[0]->eval() != 0.0 && kids[1]->eval() != 0.0));
      case Op::Nor: return truth(!(kids[0]->eval() != 0.0 || kids[1]->eval() != 0.0));
      case Op::Xor: return truth((kids[0]->eval() != 0.0) != (kids[1]->eval() != 0.0));
      case Op::Xnor: return truth((kids[0]->eval() != 0.0) == (kids[1]->eval() != 0.0));
      // Only the chosen branch is evaluated, so x != 0 ? 1/x : 0 does not divide when x is 0.
      case Op::Ternary: return kids[0]->eval() != 0.0 ? kids[1]->eval() : kids[2]->eval();
      case Op::Call1: return f1(kids[0]->eval());
      case Op::Call2: return f2(kids[0]->eval(), kids[1]->eval());
      case Op::Call3: return f3(kids[0]->eval(), kids[1]->eval(), kids[2]->eval());
      // Collects the arguments from left to right into a fresh vector. Their number was checked
      // against the function's limits at compile time.
      case Op::CallVariadic: {
        std::vector<double> a;
        a.reserve(kids.size());
        for (const auto& k : kids) a.push_back(k->eval());
        return (*fv)(a);
      }
      case Op::CallBuiltin: {
        std::vector<double> a;
        a.reserve(kids.size());
        for (const auto& k : kids) {
          // Vectors are spread out at evaluation time, so their current contents and size count.
          // With v = {1, 7}, avg(v, 1) sees 1, 7, 1 and returns 9 / 3 = 3.
          if (k->op == Op::VectorRef) a.insert(a.end(), k->vec->begin(), k->vec->end());
          else a.push_back(k->eval());
        }
        // Reached when each argument is a vector that has since been emptied. Without this test
        // min and max would dereference the end of an empty range.
        if (a.empty()) return std::numeric_limits<double>::quiet_NaN();
        return builtin->fn(a.data(), a.size());
      }
    }
    // Each enumerator returns above; this only covers a value outside the enum.
    return 0.0;
  }
};

// Defaulted here rather than in the header because destroying unique_ptr<Node> needs the complete
// Node type, which the header only declares.
Expression::Expression() = default;
Expression::~Expression() = default;
Expression::Expression(Expression&&) noexcept = default;
// The tree moves across while the symbol table pointer is merely copied, so the source keeps its
// table but evaluates to NaN.
Expression& Expression::operator=(Expression&&) noexcept = default;
double Expression::value() const { return root ? root->eval() : std::numeric_limits<double>::quiet_NaN(); }
// Drops only the tree. The registered symbol table stays, so the expression can be compiled again.
void Expression::release() { root.reset(); }
void Expression::setRoot(std::unique_ptr<Node> n) { root = std::move(n); }

// ---------------------------------------------------------------------------
// Compiler: tokenizer and recursive descent

namespace {

enum class Tok { End, Number, Name, Op };

// text holds the characters as written, in their original case; number is set for Number tokens
// only; pos is the zero-based offset in the source, used in error messages.
struct Token {
  Tok kind = Tok::End;
  std::string text;
  double number = 0.0;
  size_t pos = 0;
};

// Carries a syntax or limit error out of any parsing depth to Parser::compile(), which catches
// this type and no other.
struct CompileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Recursive descent with one token of lookahead. Each parse method starts with cur on the first
// token of its construct and leaves cur on the first token after it. Precedence follows from the
// call chain: ternary, or, and, comparison, additive, multiplicative, unary, power, implicit
// product, primary. One object compiles one text.
class Compiler {
 public:
  // Reads the first token, so construction itself can throw CompileError on an invalid character.
  Compiler(const std::string& s, const SymbolTable* t) : src(s), table(t) { advance(); }

  std::unique_ptr<Node> run() {
    auto n = parseTernary();
    // The grammar stops at the first token it cannot use, so leftovers must be refused here: "1 2"
    // parses as 1 and then fails on '2'.
    if (cur.kind != Tok::End) fail("unexpected '" + cur.text + "'");
    if (n->op == Op::VectorRef) fail("vector used as a value");
    return n;
  }

 private:
  [[noreturn]] void fail(const std::string& why) {
    throw CompileError(why + " at position " + std::to_string(cur.pos));
  }

  // All nodes are created here so that the size limit holds. It also bounds the recursion of
  // eval(): a chain like 1+1+1 is read by a loop and adds no parse depth, yet its tree grows one
  // level deeper with each operator.
  std::unique_ptr<Node> make(Op op) {
    if (++nodes > Parser::kMaxNodeCount) fail("expression too large");
    auto n = std::make_unique<Node>();
    n->op = op;
    return n;
  }
  // Takes ownership of both operands. A bare vector is meaningful only as an argument of a
  // built-in that accepts vectors, so it is refused here.
  std::unique_ptr<Node> binary(Op op, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
    if (a->op == Op::VectorRef || b->op == Op::VectorRef) fail("vector used as a value");
    auto n = make(op);
    n->kids.push_back(std::move(a));
    n->kids.push_back(std::move(b));
    return n;
  }

  // Limits the parser's own recursion for the lifetime of one call. A bracket level costs three
  // steps (parseTernary, parseUnary, parsePrimary), so 132 nested brackets around a number reach
  // 399 and pass, while 133 exceed the limit of 400.
  struct DepthGuard {
    explicit DepthGuard(Compiler& c) : c(c) {
      if (++c.depth > Parser::kMaxStackDepth) c.fail("expression nested too deeply");
    }
    ~DepthGuard() { --c.depth; }
    Compiler& c;
  };

  // Reads the next token into cur. At the end of the text it yields End however often it is
  // called. Signs are never part of a Number token; parseUnary() and parseExponent() handle them.
  void advance() {
    // Must happen before cur is reset, because signFolds() judges a minus by the token in front of
    // it.
    prev = cur;
    size_t i = pos;
    while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i]))) ++i;
    cur = Token{};
    cur.pos = i;
    if (i >= src.size()) {
      pos = i;
      cur.kind = Tok::End;
      return;
    }
    const char c = src[i];
    // A dot starts a number only when a digit follows: .5 is a number, a lone dot is an invalid
    // character.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i + 1 < src.size() && std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
      size_t j = i;
      while (j < src.size() && std::isdigit(static_cast<unsigned char>(src[j]))) ++j;
      if (j < src.size() && src[j] == '.') {
        ++j;
        while (j < src.size() && std::isdigit(static_cast<unsigned char>(src[j]))) ++j;
      }
      // The exponent is taken only if at least one digit follows, so 2e3 is 2000, but in 2e+x the
      // number ends at 2 and e becomes a name that multiplies it.
      if (j < src.size() && (src[j] == 'e' || src[j] == 'E')) {
        size_t k = j + 1;
        if (k < src.size() && (src[k] == '+' || src[k] == '-')) ++k;
        if (k < src.size() && std::isdigit(static_cast<unsigned char>(src[k]))) {
          while (k < src.size() && std::isdigit(static_cast<unsigned char>(src[k]))) ++k;
          j = k;
        }
      }
      cur.kind = Tok::Number;
      cur.text = src.substr(i, j - i);
      // A literal too large for a double becomes infinity, not an error.
      cur.number = std::strtod(cur.text.c_str(), nullptr);
      pos = j;
      return;
    }
    // Dots are allowed inside a name, but trailing ones are given back to the input; at least the
    // first character is kept.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_' || src[j] == '.')) ++j;
      while (j > i + 1 && src[j - 1] == '.') --j;
      cur.kind = Tok::Name;
      cur.text = src.substr(i, j - i);
      pos = j;
      return;
    }
    // Tried before the single characters, or "<=" would be split into '<' and '='. compare()
    // shortens its range at the end of the text, so a last single character is handled correctly.
    static const char* two[] = {"<=", ">=", "==", "!=", "<>", "&&", "||"};
    for (const char* t : two) {
      if (src.compare(i, 2, t) == 0) {
        cur.kind = Tok::Op;
        cur.text = t;
        pos = i + 2;
        return;
      }
    }
    if (std::string("+-*/%^()<>=!&|?:,[]").find(c) != std::string::npos) {
      cur.kind = Tok::Op;
      cur.text = std::string(1, c);
      pos = i + 1;
      return;
    }
    cur.text = std::string(1, c);
    // cur.pos was set before the character was examined, so the message points at it.
    fail("invalid character '" + cur.text + "'");
  }

  bool isOp(const char* t) const { return cur.kind == Tok::Op && cur.text == t; }
  // w must be given in lower case, since only the token's text is lowered.
  bool isWord(const char* w) const { return cur.kind == Tok::Name && lower(cur.text) == w; }
  void expect(const char* t) {
    if (!isOp(t)) fail(std::string("expected '") + t + "'");
    advance();
  }

  // Both branches are parsed as full ternaries, so the operator groups from the right: a ? b : c ?
  // d : e means a ? b : (c ? d : e).
  std::unique_ptr<Node> parseTernary() {
    DepthGuard g(*this);
    auto c = parseOr();
    if (isOp("?")) {
      advance();
      auto a = parseTernary();
      expect(":");
      auto b = parseTernary();
      auto n = make(Op::Ternary);
      n->kids.push_back(std::move(c));
      n->kids.push_back(std::move(a));
      n->kids.push_back(std::move(b));
      return n;
    }
    return c;
  }

  // or, nor, xor and xnor share one level and group from the left: 1 or 1 xor 1 is (1 or 1) xor 1
  // = 0.
  std::unique_ptr<Node> parseOr() {
    auto a = parseAnd();
    for (;;) {
      Op op;
      if (isOp("|") || isOp("||") || isWord("or")) op = Op::Or;
      else if (isWord("nor")) op = Op::Nor;
      else if (isWord("xor")) op = Op::Xor;
      else if (isWord("xnor")) op = Op::Xnor;
      else return a;
      advance();
      a = binary(op, std::move(a), parseAnd());
    }
  }

  // and and nand bind tighter than the or group and associate from the left: 1 and 0 nand 1 is (1
  // and 0) nand 1 = 1.
  std::unique_ptr<Node> parseAnd() {
    auto a = parseCompare();
    for (;;) {
      Op op;
      if (isOp("&") || isOp("&&") || isWord("and")) op = Op::And;
      else if (isWord("nand")) op = Op::Nand;
      else return a;
      advance();
      a = binary(op, std::move(a), parseCompare());
    }
  }

  // Comparisons chain over their 0/1 results rather than as a range: 3 > 2 > 1 becomes 1 > 1,
  // which is 0. A single '=' compares just like '=='.
  std::unique_ptr<Node> parseCompare() {
    auto a = parseAdditive();
    for (;;) {
      Op op;
      if (isOp("<")) op = Op::Lt;
      else if (isOp("<=")) op = Op::Le;
      else if (isOp(">")) op = Op::Gt;
      else if (isOp(">=")) op = Op::Ge;
      else if (isOp("==") || isOp("=")) op = Op::Eq;
      else if (isOp("!=") || isOp("<>")) op = Op::Ne;
      else return a;
      advance();
      a = binary(op, std::move(a), parseAdditive());
    }
  }

  // The loop, rather than recursion on the right, is what makes 10-4-3 equal (10-4)-3 = 3.
  std::unique_ptr<Node> parseAdditive() {
    auto a = parseMultiplicative();
    for (;;) {
      Op op;
      if (isOp("+")) op = Op::Add;
      else if (isOp("-")) op = Op::Sub;
      else return a;
      advance();
      a = binary(op, std::move(a), parseMultiplicative());
    }
  }

  // Operands already include any implicit product, so 1/2x is 1/(2*x).
  std::unique_ptr<Node> parseMultiplicative() {
    auto a = parseUnary();
    for (;;) {
      Op op;
      if (isOp("*")) op = Op::Mul;
      else if (isOp("/")) op = Op::Div;
      else if (isOp("%")) op = Op::Mod;
      else return a;
      advance();
      a = binary(op, std::move(a), parseUnary());
    }
  }

  // A '-' that opens the expression or follows ',', a comparison or a logical
  // operator belongs to a number written right after it: -2^2 is (-2)^2, as the
  // solver core's compiler folds such a sign into the number.
  bool signFolds() const {
    // Before the first token prev is an empty Token of kind End, which marks the start of the
    // expression. An opening bracket is not in the list below, so -2^2 gives 4 while (-2^2) gives
    // -4.
    if (prev.kind == Tok::End) return true;
    if (prev.kind == Tok::Name) {
      const std::string w = lower(prev.text);
      return w == "and" || w == "or" || w == "nand" || w == "nor" || w == "xor" || w == "xnor" || w == "not";
    }
    if (prev.kind != Tok::Op) return false;
    static const char* ops[] = {",", "<", "<=", ">", ">=", "==", "=", "!=", "<>", "&", "&&", "|", "||", "!"};
    for (const char* o : ops)
      if (prev.text == o) return true;
    return false;
  }

  // The word not sits on this level and binds tighter than a comparison: not 0 == 5 is (not 0) ==
  // 5, hence 0.
  std::unique_ptr<Node> parseUnary() {
    DepthGuard g(*this);
    if (isOp("-") || isOp("+") || isOp("!") || isWord("not")) {
      const bool neg = isOp("-");
      const bool plus = isOp("+");
      // Has to be asked before advance(), which replaces prev with the sign itself.
      const bool folds = neg && signFolds();
      advance();
      // Only a literal takes the sign in; a name does not, so -x^2 stays -(x^2). The signed
      // literal is then passed on as the base of a power.
      if (folds && cur.kind == Tok::Number) {
        auto n = make(Op::Number);
        n->number = -cur.number;
        advance();
        return parsePower(std::move(n));
      }
      auto x = parseUnary();
      if (x->op == Op::VectorRef) fail("vector used as a value");
      if (plus) return x;
      auto n = make(neg ? Op::Neg : Op::Not);
      n->kids.push_back(std::move(x));
      return n;
    }
    return parsePower();
  }

  // '^' binds tighter than a unary sign and chains from the left: a^b^c is
  // (a^b)^c, as in the solver core's compiler. An exponent may carry a sign.
  std::unique_ptr<Node> parsePower(std::unique_ptr<Node> base = nullptr) {
    // The implicit product is complete before '^' is looked at, so the whole product is the base:
    // with x = 3, 2x^2 is (2*3)^2 = 36.
    base = parseImplicit(std::move(base));
    while (isOp("^")) {
      advance();
      base = binary(Op::Pow, std::move(base), parseExponent());
    }
    return base;
  }

  // Reads one exponent and leaves a following '^' to the loop in parsePower(), which keeps the
  // chain grouped from the left: 2^-3^2 is (2^-3)^2 = 0.015625.
  std::unique_ptr<Node> parseExponent() {
    DepthGuard g(*this);
    if (isOp("-") || isOp("+")) {
      const bool neg = isOp("-");
      advance();
      auto x = parseExponent();
      if (x->op == Op::VectorRef) fail("vector used as a value");
      if (!neg) return x;
      auto n = make(Op::Neg);
      n->kids.push_back(std::move(x));
      return n;
    }
    return parseImplicit();
  }

  // A number or a bracketed group directly followed by a name or an opening
  // bracket multiplies it (2x, 3(a+b), (a)(b)).
  std::unique_ptr<Node> parseImplicit(std::unique_ptr<Node> number = nullptr) {
    // Decided from the first token, before it is consumed. A leading name does not join, so x(y)
    // with a variable x is an error and not a product. When a folded number is passed in, cur
    // already stands behind it.
    const bool joinable = number || cur.kind == Tok::Number || isOp("(");
    auto a = number ? std::move(number) : parsePrimary();
    while (joinable && a->op != Op::VectorRef &&
           ((cur.kind == Tok::Name && !isReservedOperatorWord()) || isOp("("))) {
      a = binary(Op::Mul, std::move(a), parsePrimary());
    }
    return a;
  }

  // Keeps 2 and 3 from being read as 2 times a symbol called "and".
  bool isReservedOperatorWord() const {
    static const char* w[] = {"and", "or", "nand", "nor", "xor", "xnor", "not"};
    for (const char* x : w)
      if (isWord(x)) return true;
    return false;
  }

  // Accepts an empty list and leaves the count to the caller. After a comma another argument is
  // required, so f(1,) fails at the closing bracket.
  std::vector<std::unique_ptr<Node>> parseArguments() {
    std::vector<std::unique_ptr<Node>> args;
    expect("(");
    if (isOp(")")) {
      advance();
      return args;
    }
    for (;;) {
      args.push_back(parseTernary());
      if (isOp(",")) {
        advance();
        continue;
      }
      expect(")");
      return args;
    }
  }

  void checkScalarArgs(const std::vector<std::unique_ptr<Node>>& args) {
    for (const auto& a : args)
      if (a->op == Op::VectorRef) fail("vector used as a value");
  }

  // Names are resolved in a fixed order: true and false, if, built-ins, then the symbol table.
  std::unique_ptr<Node> parsePrimary() {
    DepthGuard g(*this);
    if (cur.kind == Tok::Number) {
      auto n = make(Op::Number);
      n->number = cur.number;
      advance();
      return n;
    }
    if (isOp("(")) {
      advance();
      // Brackets add no node, so a bracketed vector is still a plain vector reference and sum((v))
      // works.
      auto n = parseTernary();
      expect(")");
      return n;
    }
    if (cur.kind != Tok::Name) fail(cur.kind == Tok::End ? "unexpected end of expression" : "unexpected '" + cur.text + "'");
    const std::string name = cur.text;
    const std::string key = lower(name);
    if (key == "true" || key == "false") {
      advance();
      auto n = make(Op::Number);
      n->number = key == "true" ? 1.0 : 0.0;
      return n;
    }
    // Builds the same node as the ?: operator, with the arguments already in the order condition,
    // true value, false value, so only one branch is evaluated.
    if (key == "if") {
      advance();
      auto args = parseArguments();
      if (args.size() != 3) fail("if() takes three arguments");
      checkScalarArgs(args);
      auto n = make(Op::Ternary);
      n->kids = std::move(args);
      return n;
    }
    auto bi = builtins().find(key);
    if (bi != builtins().end()) {
      advance();
      auto args = parseArguments();
      if (!bi->second.takesVectors) checkScalarArgs(args);
      if (args.size() < bi->second.minArgs || args.size() > bi->second.maxArgs)
        fail("wrong number of arguments for '" + name + "'");
      auto n = make(Op::CallBuiltin);
      n->builtin = &bi->second;
      n->kids = std::move(args);
      return n;
    }
    // Without a registered table, literals and built-ins still compile and any other name is
    // undefined.
    const SymbolTable::Entry* e = table ? table->find(name) : nullptr;
    // Comes before advance() so that the reported position is that of the name.
    if (!e) fail("undefined symbol '" + name + "'");
    advance();
    switch (e->kind) {
      case SymbolTable::Kind::Variable: {
        auto n = make(Op::Variable);
        n->var = e->var;
        return n;
      }
      case SymbolTable::Kind::Constant: {
        auto n = make(Op::Number);
        n->number = e->constant;
        return n;
      }
      case SymbolTable::Kind::Vector: {
        // Without an index the vector is returned whole, and the caller decides whether it is
        // allowed there. An index is checked against the size at evaluation, not here.
        if (isOp("[")) {
          advance();
          auto idx = parseTernary();
          expect("]");
          auto n = make(Op::VectorElement);
          n->vec = e->vec;
          n->kids.push_back(std::move(idx));
          return n;
        }
        auto n = make(Op::VectorRef);
        n->vec = e->vec;
        return n;
      }
      default: break;
    }
    // Only function kinds get this far, and a function name without an opening bracket fails here.
    auto args = parseArguments();
    checkScalarArgs(args);
    std::unique_ptr<Node> n;
    switch (e->kind) {
      case SymbolTable::Kind::F1:
        if (args.size() != 1) fail("wrong number of arguments for '" + name + "'");
        n = make(Op::Call1);
        n->f1 = e->f1;
        break;
      case SymbolTable::Kind::F2:
        if (args.size() != 2) fail("wrong number of arguments for '" + name + "'");
        n = make(Op::Call2);
        n->f2 = e->f2;
        break;
      case SymbolTable::Kind::F3:
        if (args.size() != 3) fail("wrong number of arguments for '" + name + "'");
        n = make(Op::Call3);
        n->f3 = e->f3;
        break;
      default:
        // An empty list is refused even if the function's minArgs is 0.
        if (args.size() < e->fv->minArgs || args.size() > e->fv->maxArgs || args.empty())
          fail("wrong number of arguments for '" + name + "'");
        n = make(Op::CallVariadic);
        n->fv = e->fv;
        break;
    }
    n->kids = std::move(args);
    return n;
  }

  // Held by reference: the text must outlive the compiler object.
  const std::string& src;
  const SymbolTable* table;
  size_t pos = 0;
  Token cur;
  Token prev;  // the token before cur (kind End at the start)
  // depth rises and falls with the recursion, while nodes only grows over the whole compile.
  size_t depth = 0;
  size_t nodes = 0;
};

}  // namespace

bool Parser::compile(const std::string& text, Expression& expression) {
  // The old tree goes first, so a failed compile leaves an expression that evaluates to NaN
  // instead of its former formula.
  expression.release();
  lastError.clear();
  try {
    // Constructed inside the try block because reading the first token may already throw.
    Compiler c(text, expression.symbolTable());
    // The tree is attached only once run() has accepted the entire text; a partly built one is
    // freed as the exception unwinds.
    expression.setRoot(c.run());
    return true;
  } catch (const CompileError& e) {
    // The message includes the offset: "2+" gives "unexpected end of expression at position 2".
    lastError = e.what();
    return false;
  }
}

}  // namespace input_parser::expr
