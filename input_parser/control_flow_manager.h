/*
 * Declares the block tracker for one parse level. The state consists of parallel stacks, one group
 * for conditions and one for loops, whose last entries describe the innermost open block.
 */
#pragma once
// Conditional (~if, ~else_if/~elif, ~else, ~end_if) and repeat (~repeat,
// ~end_repeat) blocks of one parse level.
#include <cstdint>
#include <string>
#include <vector>

#include "input_parser/error_reporter.h"
#include "input_parser/expression_evaluator.h"

namespace input_parser {

class ControlFlowManager {
 public:
  // The largest accepted count; exactly this many passes is still allowed.
  static constexpr int32_t kMaxRepeatCount = 1000000;

  // The three arguments are kept as references and must outlive the manager, whose destructor
  // still writes to the iterator list.
  ControlFlowManager(ExpressionEvaluator& evaluator, ErrorReporter& reporter,
                     std::vector<std::string>& activeLoopIterators);
  ~ControlFlowManager();
  // A copy would remove the same names from the shared list a second time when destroyed.
  ControlFlowManager(const ControlFlowManager&) = delete;
  ControlFlowManager& operator=(const ControlFlowManager&) = delete;

  Result handleIf(const std::string& line, bool& active, int position);
  Result handleRepeat(const std::string& line, bool& inLoop, bool active, int& position);
  Result handleIfStatement(const std::string& condition, bool& active, int position);
  Result handleElseIfStatement(const std::string& condition, bool& active, int position);
  Result handleElseStatement(bool& active, int position);
  Result handleEndIfStatement(bool& active, int position);
  Result handleRepeatStatement(const std::string& countText, bool active, int position);
  Result handleEndRepeatStatement(bool active, int& position);
  static std::string replaceLogicalOperators(const std::string& text);
  Result evaluateRepeatCount(const std::string& text, int32_t& count);
  Result evaluateCondition(const std::string& text, bool& flag);
  bool parentAllowsExecution() const;
  Result validateAllClosed() const;
  // The line of the innermost ~if or ~repeat still open (0: none).
  int32_t unclosedLine() const;
  void releaseActiveLoopIterators();
  void reset();
  bool isInLoop() const { return !openLoops.empty(); }
  size_t getConditionDepth() const { return branchTaken.size(); }
  size_t getLoopDepth() const { return openLoops.size(); }
  // Recomputes the flag from the stack, for a caller whose own copy may be out of step; with no
  // open condition it is true.
  void recalculateExecuteBlock(bool& flag) const { flag = branchActive.empty() ? true : branchActive.back(); }
  std::string getLoopIteratorName() const { return loopIterators.empty() ? std::string() : loopIterators.back(); }

 private:
  ExpressionEvaluator& evaluator;
  ErrorReporter& reporter;
  std::vector<std::string>& activeLoopIterators;
  // Whether some branch of the level has already been chosen, which bars the later ones.
  std::vector<bool> branchTaken;
  // Whether the level's current branch is being executed. It differs from branchTaken once a
  // chosen branch is over: taken stays true while active turns false.
  std::vector<bool> branchActive;
  std::vector<int32_t> branchLines;
  std::vector<int64_t> openLoops;
  std::vector<int32_t> loopStartLines;
  // Passes left, including the one in progress.
  std::vector<int32_t> loopRemaining;
  std::vector<std::string> loopIterators;
};

}  // namespace input_parser
