/*
 * Follows the nesting of scope, secret and conceal blocks on three independent stacks, one marker
 * line at a time. The scope stack also steers the evaluator: after each push, pop or restore, the
 * innermost name, or an empty one, becomes its current scope. Closing a block that is not open
 * gives an error, and the validate methods report blocks still open.
 */
#include "input_parser/scope_manager.h"

namespace input_parser {

ScopeManager::ScopeManager(ExpressionEvaluator& ev, ErrorReporter& rep) : evaluator(ev), reporter(rep) {}

// The comparison is exact, so the line must arrive trimmed and in lower case. A scope is named
// after source, not after text on the line, and a line that is no marker gives ok as well.
Result ScopeManager::handleScopes(const std::string& line, const std::string& source) {
  if (line == "~begin_scope") return handleBeginScope(source);
  if (line == "~end_scope") return handleEndScope(std::string());
  if (line == "~begin_object") return handleBeginObject();
  if (line == "~end_object") return handleEndObject();
  return ok();
}

Result ScopeManager::handleHiddenScopes(const std::string& line) {
  if (line == "~secret") return handleBeginSecret();
  if (line == "~end_secret") return handleEndSecret();
  if (line == "~conceal") return handleBeginConceal();
  if (line == "~end_conceal") return handleEndConceal();
  return ok();
}

Result ScopeManager::handleBeginScope(const std::string& name) {
  scopeStack.push_back(name);
  evaluator.setCurrentScope(name);
  return ok();
}

Result ScopeManager::handleEndScope(const std::string&) {
  if (scopeStack.empty()) return error("Unexpected end_scope");
  scopeStack.pop_back();
  // With scopes a and b open, closing b makes a current again; closing a then leaves the empty
  // scope.
  evaluator.setCurrentScope(scopeStack.empty() ? std::string() : scopeStack.back());
  return ok();
}

Result ScopeManager::handleBeginSecret() {
  // Only true is pushed, so the stack works as a depth count: two nested ~secret lines need two
  // ~end_secret lines.
  secretStack.push_back(true);
  return ok();
}
Result ScopeManager::handleEndSecret() {
  if (secretStack.empty()) return error("Unexpected end_secret");
  secretStack.pop_back();
  return ok();
}
Result ScopeManager::handleBeginConceal() {
  concealStack.push_back(true);
  return ok();
}
Result ScopeManager::handleEndConceal() {
  if (concealStack.empty()) return error("Unexpected end_conceal");
  concealStack.pop_back();
  return ok();
}

// Drops scopes opened above the given depth; a size larger than the present one changes nothing.
Result ScopeManager::restoreStackSize(size_t size) {
  while (scopeStack.size() > size) scopeStack.pop_back();
  evaluator.setCurrentScope(scopeStack.empty() ? std::string() : scopeStack.back());
  return ok();
}
Result ScopeManager::restoreSecretStackSize(size_t size) {
  while (secretStack.size() > size) secretStack.pop_back();
  return ok();
}
Result ScopeManager::restoreConcealStackSize(size_t size) {
  while (concealStack.size() > size) concealStack.pop_back();
  return ok();
}

Result ScopeManager::validateScopes() const {
  return scopeStack.empty() ? ok() : error("Unmatched scope block");
}
Result ScopeManager::validateSecret() const {
  return secretStack.empty() ? ok() : error("Unmatched secret block");
}
Result ScopeManager::validateConceal() const {
  return concealStack.empty() ? ok() : error("Unmatched conceal block");
}
Result ScopeManager::validateAll() const {
  // The first kind with an open block decides the message, so an open scope hides an open secret
  // block.
  Result r = validateScopes();
  if (r.first != OK) return r;
  r = validateSecret();
  if (r.first != OK) return r;
  return validateConceal();
}

}  // namespace input_parser
