/*
 * Declares the evaluator together with the stores that hold its named values. Each store maps a
 * scope name to a map of names, the empty scope name being the global one, and all reads go
 * through findInScope. Writes with no scope given go to the current scope, so setCurrentScope has
 * to be called before the values of that scope are set.
 */
#pragma once
// The deck reader's expression evaluator: scoped stores of constants,
// variables, vectors and matrices, the text rewrites that turn a deck field
// into an expression, and its evaluation.
#include <cstdint>
#include <iosfwd>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "input_parser/error_reporter.h"
#include "input_parser/expr_engine.h"

namespace input_parser {

// Only value takes part in expressions; the other fields are kept for the listing and for callers
// of getVariableEntry. The engine is given the address of value, so an entry must stay in place
// while its symbol is bound.
struct VariableEntry {
  double value = 0.0;
  std::string description;
  int32_t dimension = 0;
  std::string remark;
};

using Matrix = std::vector<std::vector<double>>;
// The outer key is the scope and the inner key the name. unordered_map keeps element addresses
// when it grows, which the symbols bound to stored variables and vectors depend on.
template <typename T>
using ScopedStore = std::unordered_map<std::string, std::unordered_map<std::string, T>>;

class ExpressionEvaluator;

// The live evaluator's scope and matrices, for the table() function.
extern std::string* g_current_scope;
// Both are null when no evaluator is live, and table() then returns 0.
extern ScopedStore<Matrix>* g_scoped_matrices;

class ExpressionEvaluator {
 public:
  ExpressionEvaluator();
  ~ExpressionEvaluator();
  // Not copyable: the symbol table and the two globals hold addresses of this object's members,
  // which a copy would share with the original.
  ExpressionEvaluator(const ExpressionEvaluator&) = delete;
  ExpressionEvaluator& operator=(const ExpressionEvaluator&) = delete;

  // Symbol store
  void setCurrentScope(const std::string& name) { currentScope = name; }
  std::string getCurrentScope() const { return currentScope; }
  template <typename T>
  bool findInScope(const std::string& name, const ScopedStore<T>& store, T& out) const;

  bool hasVariable(const std::string& name) const;
  double getVariable(const std::string& name) const;
  bool getVariableEntry(const std::string& name, VariableEntry& out) const;
  void setVariable(const std::string& name, double value, const std::string& description = "",
                   int32_t dimension = 0, const std::string& remark = "", const std::string& scope = "");
  bool hasVector(const std::string& name) const;
  std::vector<double> getVector(const std::string& name) const;
  void setVector(const std::string& name, const std::vector<double>& values, const std::string& scope = "");
  bool hasMatrix(const std::string& name) const;
  Matrix getMatrix(const std::string& name) const;
  void setMatrix(const std::string& name, const Matrix& rows, const std::string& scope = "");
  bool hasConstant(const std::string& name) const;
  int32_t getConstant(const std::string& name) const;
  void setConstant(const std::string& name, int32_t value, const std::string& scope = "");
  void permute(const std::string& name, int32_t value);
  void clearScope(const std::string& scope);
  void clearAllScopes();
  void printSymbolTable(std::ostream& os) const;

  // Listing
  void printVariables(std::ostream& os) const;
  void printMatrices(std::ostream& os) const;

  // Substitution and evaluation
  Result evaluate(const std::string& text, double& out);
  Result evaluateBoolean(const std::string& text, bool& out);
  // Not const, because an index such as the one in %v(rnd*3) is evaluated on the way, which uses
  // the shared expression and advances the random engine.
  std::string replaceVariables(const std::string& text);
  std::string replaceConstants(const std::string& text) const;
  std::string replaceRandomConstants(const std::string& text);
  static std::string convertDeg2Rad(const std::string& text);
  static std::string removeSquareBrackets(const std::string& text);
  static std::string trim(const std::string& text);
  static std::string toUpper(const std::string& text);
  std::string replacePercent(const std::string& text, bool isDefault) const;
  static std::string replaceLookup(const std::string& text, const std::unordered_map<std::string, double>& lookup);
  // Replaces repeat iterators (r1, r2, ...) that name a defined variable;
  // other r-numbers stay as written.
  std::string replaceRepeatIterators(const std::string& text) const;
  void setRandomSeed(int32_t seed);
  double randomUnitInterval();

  const std::string& getParameterPrefix() const { return parameterPrefix; }
  const std::string& getDefaultParameterPrefix() const { return defaultParameterPrefix; }

  // Number texts written into expressions.
  static std::string substitutedValueText(double v);
  static std::string randomValueText(double v);
  static std::string iteratorValueText(double v);

 private:
  void defineConstants();
  void registerFunctions();
  // Applies to writes only; reads search the global scope as well.
  std::string targetScope(const std::string& scope) const { return scope.empty() ? currentScope : scope; }

  expr::SymbolTable symbolTable;
  expr::Expression expression;
  expr::Parser parser;
  std::mt19937_64 randomEngine;
  std::string currentScope;
  // %t in the text is looked up as "p_t" first and as "pd_t" only if that is missing, so a given
  // parameter overrides its default.
  std::string parameterPrefix = "p_";
  std::string defaultParameterPrefix = "pd_";
  ScopedStore<int32_t> scopedConstants;
  ScopedStore<VariableEntry> scopedVariables;
  ScopedStore<std::vector<double>> scopedVectors;
  ScopedStore<Matrix> scopedMatrices;
};

template <typename T>
bool ExpressionEvaluator::findInScope(const std::string& name, const ScopedStore<T>& store, T& out) const {
  // The global scope is searched first and wins: a name defined both there and in the current
  // scope yields the global value. out is written only on a hit.
  auto g = store.find(std::string());
  if (g != store.end()) {
    auto it = g->second.find(name);
    if (it != g->second.end()) {
      out = it->second;
      return true;
    }
  }
  // An empty current scope is the global one, which has just been searched.
  if (currentScope.empty()) return false;
  auto s = store.find(currentScope);
  if (s == store.end()) return false;
  auto it = s->second.find(name);
  if (it == s->second.end()) return false;
  out = it->second;
  return true;
}

}  // namespace input_parser
