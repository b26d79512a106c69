#pragma once
// Small expression engine of the deck reader: a case-insensitive symbol table
// of doubles (variables and vectors bound by reference, constants, functions of
// one to three arguments and variadic functions) and a compiler that turns an
// expression text into a tree evaluated on demand.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace input_parser::expr {

using Function1 = double (*)(double);
using Function2 = double (*)(double, double);
using Function3 = double (*)(double, double, double);

// A function taking a list of arguments whose count lies in [minArgs, maxArgs].
class VariadicFunction {
 public:
  VariadicFunction(size_t minArgs, size_t maxArgs) : minArgs(minArgs), maxArgs(maxArgs) {}
  virtual ~VariadicFunction() = default;
  virtual double operator()(const std::vector<double>& args) = 0;
  size_t minArgs;
  size_t maxArgs;
};

class SymbolTable {
 public:
  // Each add refuses (returns false) an invalid or reserved name or one that
  // already exists in any letter case.
  bool addVariable(const std::string& name, double& ref);
  bool addConstant(const std::string& name, double value);
  bool addVector(const std::string& name, std::vector<double>& ref);  // refuses empty
  bool addFunction(const std::string& name, Function1 f);
  bool addFunction(const std::string& name, Function2 f);
  bool addFunction(const std::string& name, Function3 f);
  bool addFunction(const std::string& name, VariadicFunction& f);
  bool removeSymbol(const std::string& name);

  bool symbolExists(const std::string& name) const;
  // Names of variables and constants in case-insensitive order.
  std::vector<std::string> variableList() const;
  // Value of a variable or constant; nullptr when there is none.
  const double* variableValue(const std::string& name) const;

  static bool validSymbol(const std::string& name);
  static bool reservedWord(const std::string& name);

  enum class Kind { Variable, Constant, Vector, F1, F2, F3, Variadic };
  struct Entry {
    Kind kind = Kind::Constant;
    std::string name;  // as given
    double* var = nullptr;
    double constant = 0.0;
    std::vector<double>* vec = nullptr;
    Function1 f1 = nullptr;
    Function2 f2 = nullptr;
    Function3 f3 = nullptr;
    VariadicFunction* fv = nullptr;
  };
  const Entry* find(const std::string& name) const;

 private:
  bool add(const std::string& name, Entry e);
  std::map<std::string, Entry> entries;  // key: lower-case name
};

struct Node;

class Expression {
 public:
  Expression();
  ~Expression();
  Expression(Expression&&) noexcept;
  Expression& operator=(Expression&&) noexcept;
  void registerSymbolTable(SymbolTable& table) { symbols = &table; }
  bool hasSymbolTable() const { return symbols != nullptr; }
  SymbolTable* symbolTable() const { return symbols; }
  double value() const;
  void release();
  void setRoot(std::unique_ptr<Node> n);

 private:
  SymbolTable* symbols = nullptr;
  std::unique_ptr<Node> root;
};

class Parser {
 public:
  static constexpr size_t kMaxStackDepth = 400;
  static constexpr size_t kMaxNodeCount = 10000;
  // Compiles text against the expression's symbol table. On failure the
  // expression holds nothing and error() tells why.
  bool compile(const std::string& text, Expression& expression);
  const std::string& error() const { return lastError; }

 private:
  std::string lastError;
};

}  // namespace input_parser::expr
