/*
 * Tracks nested conditional and repeat blocks while a caller feeds control lines one at a time.
 * handleIf keeps a stack of branch levels and reports through active whether the following lines
 * are to be executed; handleRepeat keeps a stack of loops and moves position back to the start of
 * a block that has passes left. Both evaluate their expressions after variable replacement, and
 * each loop also defines an iterator variable whose name goes on a list shared with the caller.
 * validateAllClosed tells at the end whether a block is still open.
 */
#include "input_parser/control_flow_manager.h"

#include <cmath>
#include <cstdio>

namespace input_parser {

namespace {
// "~end_if x", "~if<TAB>x" and the like: a control keyword of this manager
// run together with other text.
bool malformedKeyword(const std::string& token, const char* keyword) {
  const std::string k(keyword);
  // The bare keyword is not malformed, so an equal length returns false.
  if (token.size() <= k.size() || token.compare(0, k.size(), k) != 0) return false;
  const char c = token[k.size()];
  // "~if(x" counts as malformed because of the bracket, but "~iffy" does not, since a letter,
  // digit or underscore makes it a different word.
  return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
}
}  // namespace

ControlFlowManager::ControlFlowManager(ExpressionEvaluator& ev, ErrorReporter& rep,
                                       std::vector<std::string>& iterators)
    : evaluator(ev), reporter(rep), activeLoopIterators(iterators) {}

ControlFlowManager::~ControlFlowManager() { releaseActiveLoopIterators(); }

Result ControlFlowManager::handleIf(const std::string& line, bool& active, int position) {
  // Only a blank separates keyword and condition; a tab stays in the token and is caught by the
  // malformed check below.
  const size_t sp = line.find(' ');
  const std::string token = sp == std::string::npos ? line : line.substr(0, sp);
  const std::string rest = sp == std::string::npos ? std::string() : line.substr(sp);
  if (token == "~if") return handleIfStatement(rest, active, position);
  if (token == "~else_if" || token == "~elif") return handleElseIfStatement(rest, active, position);
  if (line == "~else") return handleElseStatement(active, position);
  if (line == "~end_if") return handleEndIfStatement(active, position);
  // Text run together with a keyword, or after ~else / ~end_if: reported.
  for (const char* k : {"~if", "~else_if", "~elif"}) {
    if (malformedKeyword(token, k)) {
      if (!active) {
        // Keep the nesting of skipped branches intact.
        if (std::string(k) == "~if") return handleIfStatement(std::string(), active, position);
        return ok();
      }
      return error(std::string("Malformed control line (a blank must follow ") + k + "): " + quoteForMessage(line));
    }
  }
  if (token == "~else" || malformedKeyword(token, "~else")) {
    // The branch is switched before the error is returned, so the nesting stays right for a caller
    // that carries on. The ~end_if case below does the same.
    Result r = handleElseStatement(active, position);
    if (r.first != OK) return r;
    return error("Unexpected text after ~else: " + quoteForMessage(line));
  }
  if (token == "~end_if" || malformedKeyword(token, "~end_if")) {
    Result r = handleEndIfStatement(active, position);
    if (r.first != OK) return r;
    return error("Unexpected text after ~end_if: " + quoteForMessage(line));
  }
  return ok();
}

// Unlike the ~if path, this does not translate operators such as && first.
Result ControlFlowManager::evaluateCondition(const std::string& text, bool& flag) {
  return evaluator.evaluateBoolean(evaluator.replaceVariables(text), flag);
}

// Opens a level. Inside a skipped branch the condition is not evaluated, so names undefined there
// cause no error, and the level starts inactive.
Result ControlFlowManager::handleIfStatement(const std::string& condition, bool& active, int position) {
  if (active) {
    if (ExpressionEvaluator::trim(condition).empty()) return error("Missing condition after ~if");
    bool value = false;
    // Operators are translated before variables are replaced, so text that comes from a variable's
    // value is not rewritten.
    Result r = evaluator.evaluateBoolean(evaluator.replaceVariables(replaceLogicalOperators(condition)), value);
    if (r.first != OK) return r;
    branchTaken.push_back(value);
    branchActive.push_back(value);
  } else {
    branchTaken.push_back(false);
    branchActive.push_back(false);
  }
  branchLines.push_back(position);
  active = branchActive.back();
  return ok();
}

// Evaluates its condition only when the enclosing branches are active and no earlier branch of
// this level was taken. After a true ~if, a faulty ~else_if condition therefore goes unnoticed.
Result ControlFlowManager::handleElseIfStatement(const std::string& condition, bool& active, int) {
  if (branchTaken.empty()) return error("Unexpected else_if");
  if (!parentAllowsExecution()) {
    branchActive.back() = false;
    active = false;
    return ok();
  }
  if (branchTaken.back()) {
    branchActive.back() = false;
    active = false;
    return ok();
  }
  if (ExpressionEvaluator::trim(condition).empty()) return error("Missing condition after ~else_if");
  bool value = false;
  Result r = evaluator.evaluateBoolean(evaluator.replaceVariables(replaceLogicalOperators(condition)), value);
  if (r.first != OK) return r;
  branchTaken.back() = value;
  branchActive.back() = value;
  active = value;
  return ok();
}

Result ControlFlowManager::handleElseStatement(bool& active, int) {
  if (branchTaken.empty()) return error("Unexpected else");
  // A level opened in a skipped branch has branchTaken false, so without this test its ~else would
  // become active.
  if (!parentAllowsExecution()) {
    branchActive.back() = false;
    active = false;
    return ok();
  }
  const bool take = !branchTaken.back();
  branchActive.back() = take;
  active = take;
  // Marks the level as used up, so a later ~else_if or ~else on it stays inactive.
  branchTaken.back() = true;
  return ok();
}

Result ControlFlowManager::handleEndIfStatement(bool& active, int) {
  if (branchTaken.empty()) return error("Unexpected end_if");
  branchTaken.pop_back();
  branchActive.pop_back();
  if (!branchLines.empty()) branchLines.pop_back();
  // Execution returns to the state of the enclosing level, or to active at the outermost one.
  active = branchActive.empty() ? true : branchActive.back();
  return ok();
}

bool ControlFlowManager::parentAllowsExecution() const {
  // Leaves out the last entry, which is the current level. Writing i + 1 < size avoids the
  // unsigned wrap that size - 1 would give on an empty stack.
  for (size_t i = 0; i + 1 < branchActive.size(); ++i)
    if (!branchActive[i]) return false;
  return true;
}

// Rewrites alternative operator spellings into the forms passed to the evaluator: "a=>1&&b"
// becomes "a >= 1 and b".
std::string ControlFlowManager::replaceLogicalOperators(const std::string& text) {
  auto replaceAll = [](std::string s, const std::string& from, const std::string& to) {
    size_t p = 0;
    while ((p = s.find(from, p)) != std::string::npos) {
      s.replace(p, from.size(), to);
      // Steps past the inserted text so that it is not searched again.
      p += to.size();
    }
    return s;
  };
  std::string r = replaceAll(text, "||", " or ");
  r = replaceAll(r, "&&", " and ");
  r = replaceAll(r, "=>", " >= ");
  r = replaceAll(r, "=<", " <= ");
  return r;
}

Result ControlFlowManager::handleRepeat(const std::string& line, bool& inLoop, bool active, int& position) {
  if (line.size() >= 7 && line.compare(0, 7, "~repeat") == 0) {
    // Everything after the seven characters of the keyword is the count expression, so "~repeat 3"
    // passes " 3".
    return handleRepeatStatement(line.substr(7), active, position);
  }
  if (line == "~end_repeat") {
    Result r = handleEndRepeatStatement(active, position);
    // Stays true while an outer loop is still open.
    inLoop = !openLoops.empty();
    return r;
  }
  if (malformedKeyword(line.substr(0, line.find(' ')), "~end_repeat"))
    return error("Unexpected text after ~end_repeat: " + quoteForMessage(line));
  return ok();
}

Result ControlFlowManager::evaluateRepeatCount(const std::string& text, int32_t& count) {
  const std::string t = evaluator.replaceVariables(text);
  if (ExpressionEvaluator::trim(t).empty()) return error("Empty expression");
  double v = 0.0;
  Result r = evaluator.evaluate(t, v);
  if (r.first != OK) return r;
  // NaN compares false with both limits below, so it has to be caught before them.
  if (std::isnan(v)) return error("Invalid repeat count (not a number): " + quoteForMessage(ExpressionEvaluator::trim(t)));
  // Fractions are cut toward zero: 2.9 gives 2.
  const double tr = std::trunc(v);
  // Also rejects infinities and keeps the cast to int32 within range.
  if (tr > kMaxRepeatCount || tr < -2147483648.0)
  {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", tr);
    return error(std::string("Repeat count ") + buf + " exceeds the limit of " + std::to_string(kMaxRepeatCount));
  }
  count = static_cast<int32_t>(tr);
  return ok();
}

// Opens a loop whose iterator starts at 1. The loop stacks grow together here and must shrink
// together when it closes.
Result ControlFlowManager::handleRepeatStatement(const std::string& countText, bool active, int position) {
  if (!active) return ok();
  int32_t count = 0;
  Result r = evaluateRepeatCount(countText, count);
  if (r.first != OK) return r;
  // The number comes from the shared list rather than from this manager's own loops, so names
  // already on it are not reused: with one entry there, the new iterator is r2.
  const std::string name = "r" + std::to_string(activeLoopIterators.size() + 1);
  evaluator.setVariable(name, 1.0, "", 0, "", "");
  openLoops.push_back(position);
  loopRemaining.push_back(count);
  loopIterators.push_back(name);
  activeLoopIterators.push_back(name);
  loopStartLines.push_back(position);
  return ok();
}

Result ControlFlowManager::handleEndRepeatStatement(bool active, int& position) {
  if (openLoops.empty()) return error("Unexpected end_repeat");
  // The ~repeat belonging to a skipped line opened nothing, so the enclosing loop's count must not
  // be touched.
  if (!active) return ok();
  // The pass just finished is still included in the count. With a count of 3 the block jumps back
  // twice, and its iterator takes the values 1, 2 and 3.
  if (loopRemaining.back() > 1) {
    const std::string& name = loopIterators.back();
    if (!evaluator.hasVariable(name)) {
      // Its scope was closed inside the body: the block ends here.
      openLoops.pop_back();
      loopRemaining.pop_back();
      loopStartLines.pop_back();
      loopIterators.pop_back();
      if (!activeLoopIterators.empty()) activeLoopIterators.pop_back();
      return error("Repeat iterator " + name + " is no longer defined; the repeat block ends here");
    }
    evaluator.setVariable(name, evaluator.getVariable(name) + 1.0, "", 0, "", "");
    --loopRemaining.back();
    // Sends the caller back to the position recorded at ~repeat.
    position = loopStartLines.back();
    return ok();
  }
  openLoops.pop_back();
  loopRemaining.pop_back();
  loopStartLines.pop_back();
  loopIterators.pop_back();
  if (!activeLoopIterators.empty()) activeLoopIterators.pop_back();
  return ok();
}

Result ControlFlowManager::validateAllClosed() const {
  if (!branchTaken.empty())
    return error("Unmatched if/else statement: the ~if at line " + std::to_string(unclosedLine()) +
                 " has no ~end_if");
  if (!openLoops.empty())
    return error("Unmatched repeat loop: the ~repeat at line " + std::to_string(unclosedLine()) +
                 " has no ~end_repeat");
  return ok();
}

// Looks at branches before loops, the same order as validateAllClosed, so the line number fits the
// message it appears in.
int32_t ControlFlowManager::unclosedLine() const {
  if (!branchLines.empty()) return branchLines.back();
  if (!loopStartLines.empty()) return loopStartLines.back();
  return 0;
}

// Takes as many names off the end of the shared list as this manager still has open, leaving the
// earlier entries of others. The variables themselves stay defined in the evaluator.
void ControlFlowManager::releaseActiveLoopIterators() {
  for (size_t i = 0; i < loopIterators.size() && !activeLoopIterators.empty(); ++i) activeLoopIterators.pop_back();
  loopIterators.clear();
}

void ControlFlowManager::reset() {
  // Comes first because it needs loopIterators to know how many shared names to remove; it also
  // clears that list.
  releaseActiveLoopIterators();
  branchTaken.clear();
  branchActive.clear();
  branchLines.clear();
  openLoops.clear();
  loopStartLines.clear();
  loopRemaining.clear();
}

}  // namespace input_parser
