/*
 * Declares the block bookkeeping that parse levels share: marker lines open and close blocks, the
 * active queries look at the innermost entry, and sizes can be noted and restored around a nested
 * level.
 */
#pragma once
// Scope (~begin_scope/~end_scope), object, secret (~secret) and conceal
// (~conceal) blocks, shared by every parse level.
#include <string>
#include <vector>

#include "input_parser/error_reporter.h"
#include "input_parser/expression_evaluator.h"

namespace input_parser {

class ScopeManager {
 public:
  ScopeManager(ExpressionEvaluator& evaluator, ErrorReporter& reporter);

  Result handleScopes(const std::string& line, const std::string& source);
  Result handleHiddenScopes(const std::string& line);
  Result handleBeginScope(const std::string& name);
  Result handleEndScope(const std::string& name);
  // Object markers are accepted without a stack, so they are not checked for matching pairs.
  Result handleBeginObject() { return ok(); }
  Result handleEndObject() { return ok(); }
  Result handleBeginSecret();
  Result handleEndSecret();
  Result handleBeginConceal();
  Result handleEndConceal();
  bool isSecretActive() const { return !secretStack.empty() && secretStack.back(); }
  bool isConcealActive() const { return !concealStack.empty() && concealStack.back(); }
  // A parse level can note the sizes on entry and pass them to the restore methods on leaving.
  size_t getStackSize() const { return scopeStack.size(); }
  size_t getSecretStackSize() const { return secretStack.size(); }
  size_t getConcealStackSize() const { return concealStack.size(); }
  Result restoreStackSize(size_t size);
  Result restoreSecretStackSize(size_t size);
  Result restoreConcealStackSize(size_t size);
  Result validateScopes() const;
  Result validateSecret() const;
  Result validateConceal() const;
  Result validateAll() const;

 private:
  // Both references are borrowed, so the evaluator and the reporter must outlive the manager.
  ExpressionEvaluator& evaluator;
  ErrorReporter& reporter;
  // The innermost scope is last, and its name is the evaluator's current scope.
  std::vector<std::string> scopeStack;
  std::vector<bool> secretStack;
  std::vector<bool> concealStack;
};

}  // namespace input_parser
