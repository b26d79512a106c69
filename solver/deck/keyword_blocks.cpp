// Conditional (~if) and repeated (~repeat) blocks of the first pass.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <string>

#include "input_parser/control_flow_manager.h"
#include "solver/report/error.h"
#include "solver/store/database_memory.h"
#include "solver/store/globals.h"
#include "solver/deck/keyword.h"
#include "solver/expr/parser.h"

namespace keyword {

namespace {
// A repeat count beyond the limit, and a model larger than the machine.
constexpr int32_t kRepeatCountMessage = 16998;
constexpr int32_t kModelMemoryMessage = 16262;

// Value of an 80-column expression text.
double evaluate_real(const std::string& text) {
  // The parser works on a padded copy, so the count text in the repeat table stays as the deck
  // wrote it and can be evaluated again in a later cycle.
  std::string buf = pad(text);
  int cls = 0;
  int32_t flags[10] = {};
  init_function_stack(1, buf.data(), 1, 80, cls, flags, 0, 0, 0, kLine);
  double r[4] = {};
  function_evaluate(1, r, nullptr, 1, 0, 0, 0, 1, 0);
  return r[0];
}
// Its integer value (0 for one no 32-bit integer holds).
int32_t evaluate_integer(const std::string& text) {
  const double v = evaluate_real(text);
  // The range test comes first because lround gives no dependable result for a value out of range.
  // 2.5 gives 3, while 1e10 and NaN give 0, which a condition takes as false.
  return std::isfinite(v) && std::fabs(v) < 2147483647.0 ? static_cast<int32_t>(std::lround(v)) : 0;
}

// Bytes one line takes in the merged line store: its 80 columns and its
// record of nine integers (a lower bound: a long line takes 160).
constexpr double kStoredLineBytes = 80.0 + 9.0 * 4.0;

constexpr int32_t kRepeatLimit = input_parser::ControlFlowManager::kMaxRepeatCount;

// The lines the expansion of block k writes: each repetition its marker,
// its own lines and the expansion of its nested blocks (their counts as
// they evaluate now, at most the limit, which their own check holds them
// to), and the closing marker.
double expanded_lines(const std::vector<RepeatEntry>& table, size_t k) {
  const RepeatEntry& b = table[k - 1];
  // Counts are cut toward zero where conditions are rounded: a count of 2.9 makes two repetitions.
  // NaN fails the v >= 1.0 test below and counts as none.
  const double v = std::trunc(evaluate_real(b.count_text));
  const double n = v >= 1.0 ? std::min(v, static_cast<double>(kRepeatLimit)) : 0.0;
  double body = 0.0;
  int32_t covered = 0;
  for (int32_t j = b.first; j <= b.last; ++j) {
    if (j <= covered) continue;
    size_t nested = 0;
    // The table lists blocks in the order they were opened, so nested blocks come after k and the
    // first match is the outermost one starting at line j. An empty block has last below first and
    // is passed over.
    for (size_t m = k + 1; m <= table.size() && nested == 0; ++m)
      if (table[m - 1].first == j && table[m - 1].first <= table[m - 1].last) nested = m;
    if (nested != 0) {
      covered = table[nested - 1].last;
      body += expanded_lines(table, nested);
    } else {
      body += 1.0;
    }
  }
  // Three repetitions of two own lines give 3 * (2 + 1) + 1 = 10 lines. If the body also nests a
  // block of two repetitions of one line, itself 2 * (1 + 1) + 1 = 5, the total is 3 * (2 + 5 + 1)
  // + 1 = 25.
  return n * (body + 1.0) + 1.0;
}

// The count of repeat block k, checked before a line is copied: a count
// beyond the deck reader's limit, or an expansion whose lines the machine
// could not hold, stops at the block's ~repeat line with the count (the
// store took gigabytes before it failed without a line).
int32_t checked_repeat_count(const std::vector<RepeatEntry>& table, size_t k) {
  const RepeatEntry& b = table[k - 1];
  const double v = evaluate_real(b.count_text);
  const double count = std::trunc(v);
  auto refuse = [&](int32_t message, const std::string& detail) {
    error_code(0, 0, 0, 0);
    error_detail(detail);
    korvane::error_source("", deck_file_name(b.source_file), b.source_line);
    error(0, message, 0, 0);
    stop_code(1);
  };
  constexpr int32_t limit = kRepeatLimit;
  // Written as a negated <= so that NaN is refused too; a plain > would let it through to the
  // integer cast below.
  if (!(count <= limit)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", count);
    refuse(kRepeatCountMessage, std::string("count ") + text + "; at most " + std::to_string(limit));
  }
  const int32_t n = count < 1.0 ? 0 : static_cast<int32_t>(count);
  const double lines = expanded_lines(table, k);
  // Text bytes already in the merged store, plus 36 bytes of record per line. The sum is kept in
  // double because nested counts multiply and could pass an integer's range.
  const double held = static_cast<double>(long_global(1)) + 36.0 * iglobal(w::deck_line_count);
  const double need = held + lines * kStoredLineBytes;
  const double have = static_cast<double>(memory_limit_bytes());
  if (need > have) {
    char text[200];
    std::snprintf(text, sizeof text, "%d repetitions make %.4g deck lines: about %s; this machine allows %s", n, lines,
                  memory_text(need).c_str(), memory_text(have).c_str());
    refuse(kModelMemoryMessage, text);
  }
  return n;
}

// Tells whether some level from 1 to upto skips its lines, that is, holds a branch state other
// than 0. With upto 0 the answer is false.
bool any_open(const IfState& s, int upto) {
  for (int i = 1; i <= upto; ++i)
    if (s.branch[static_cast<size_t>(i - 1)] != 0) return true;
  return false;
}

[[noreturn]] void block_error(int32_t message, int32_t file, int32_t line_number) {
  error0(30000, 0, file, line_number, message, 1);
  stop_code(1);
}
}  // namespace

// The branch state of a level is 0 while its lines are taken, 1 while no branch of it has been
// taken, and -1 once the taken branch is past. A line that is no branch line leaves skip as it
// was, which write_repeat relies on to carry skip from line to line. handled is 1 for a branch
// line, which the callers do not copy.
void check_if_statement(const std::string& line, IfState& s, int32_t comment_depth, int32_t selector,
                        int32_t file, int32_t line_number, int32_t& skip, int32_t& handled) {
  handled = 0;
  enum { kNone, kIf, kElseIf, kElif, kElse, kEndIf } kind = kNone;
  // Only beginnings are compared, so ~else_if has to be tried before ~else, which would match it
  // as well.
  if (starts(line, "~if ")) kind = kIf;
  else if (starts(line, "~else_if")) kind = kElseIf;
  else if (starts(line, "~elif")) kind = kElif;
  else if (starts(line, "~else")) kind = kElse;
  else if (starts(line, "~end_if")) kind = kEndIf;
  if (kind == kNone) return;
  handled = 1;
  // Within a repeat block the line is only stored; write_repeat passes it here again with selector
  // 0 and the condition is evaluated for the cycle being expanded.
  if (selector != 0) {
    write_input_line(line, file, line_number, 0, selector);
    return;
  }
  const int d = s.depth;
  // The argument is the 1-based column after the word: 4 for ~if, 6 for ~elif, 9 for ~else_if.
  auto condition = [&](int first) {
    std::string c = line.substr(static_cast<size_t>(first - 1), 80);
    if (c.find_first_not_of(' ') == std::string::npos) block_error(49, file, line_number);
    return evaluate_integer(c) != 0;
  };
  // A branch line needs an open level.
  if (kind != kIf && d < 1) block_error(364, file, line_number);
  switch (kind) {
  case kIf: {
    if (d >= kMaxIfLevels) block_error(365, file, line_number);
    skip = any_open(s, d) ? 1 : 0;
    s.depth = d + 1;
    s.opening[static_cast<size_t>(d)] = line_number;
    // A level inside a skipped region is still counted, so that its ~end_if closes the right
    // level, but its condition is not evaluated. A later ~else may set it to 0, yet any_open still
    // finds the outer level.
    if (skip == 1) {
      s.branch[static_cast<size_t>(d)] = 1;
      return;
    }
    if (line.find_first_not_of(' ', 3) == std::string::npos) block_error(49, file, line_number);
    const bool holds = condition(4);
    s.branch[static_cast<size_t>(d)] = holds ? 0 : 1;
    skip = holds ? 0 : 1;
    return;
  }
  case kElseIf:
  case kElif: {
    int32_t& e = s.branch[static_cast<size_t>(d - 1)];
    if (e == 0) {
      e = -1;
      skip = 1;
    } else if (e == -1) {
      skip = 1;
    } else if (any_open(s, d - 1)) {
      skip = 1;
    } else {
      // For ~if 0, ~elif 1, ~else the state goes 1, 0, -1, so only the middle lines are kept.
      const bool holds = condition(kind == kElseIf ? 9 : 6);
      e = holds ? 0 : 1;
      skip = holds ? 0 : 1;
    }
    return;
  }
  case kElse: {
    int32_t& e = s.branch[static_cast<size_t>(d - 1)];
    if (e == 0) e = -1;
    else if (e == 1) e = 0;
    skip = any_open(s, d) ? 1 : 0;
    break;
  }
  case kEndIf:
    s.branch[static_cast<size_t>(d - 1)] = 0;
    s.depth = d - 1;
    skip = any_open(s, d - 1) ? 1 : 0;
    break;
  default: break;
  }
  if (comment_depth == 1) skip = 1;
}

namespace {
void write_marker(int32_t depth, int32_t cycle, int32_t file, int32_t line_number) {
  char buf[81];
  // The columns are fixed by read_keyword, which takes the depth from offset 19 and the cycle from
  // offset 29, ten characters each.
  std::snprintf(buf, sizeof buf, "*REPEAT_CYCLE      %10d%10d", depth, cycle);
  write_input_line(pad(buf, 80), file, line_number, 0, 0, iglobal(w::secret_depth) > 0 ? 1 : 0);
}

bool scope_word(const std::string& l, std::string_view w) {
  std::string a = l;
  adjust_left(a);
  if (a.compare(0, w.size(), w) != 0) return false;
  return a.find_first_not_of(' ', w.size()) == std::string::npos;
}
}  // namespace

void write_repeat(const std::vector<RepeatEntry>& table, size_t k) {
  const RepeatEntry& b = table[k - 1];
  // Evaluated at every call, so a nested block is counted and checked anew in each cycle of its
  // parent.
  const int32_t count = checked_repeat_count(table, k);
  // Every block has its own levels: an ~end_if in a nested block cannot close an ~if of its
  // parent, but stops as a branch line without an open level.
  IfState cond;
  int32_t skip = 0, handled = 0, param_mode = 0;
  int32_t file = 0, line_number = 0;
  for (int32_t i = 1; i <= count; ++i) {
    iglobal(369 + b.depth) = i;
    write_marker(b.depth, i, file, line_number);
    int32_t covered = 0;
    for (int32_t j = b.first; j <= b.last; ++j) {
      if (j <= covered) continue;
      size_t nested = 0;
      for (size_t m = k + 1; m <= table.size(); ++m)
        if (table[m - 1].first == j && table[m - 1].first <= table[m - 1].last) {
          nested = m;
          break;
        }
      if (nested != 0) {
        covered = table[nested - 1].last;
        // A nested block in a skipped branch is stepped over whole, and its count is not
        // evaluated.
        if (skip == 0) write_repeat(table, nested);
        continue;
      }
      std::string line;
      int32_t width = 0;
      read_repeat_input_line(line, file, line_number, j, width);
      // Reading the record has just set this flag. It is handed on with the copy, so the line
      // keeps the secrecy it was stored with, whatever secret_depth is now.
      const int32_t secret = iglobal(w::secret_flag);
      error_code(10000, 0, file, line_number);
      check_if_statement(line, cond, 0, 0, file, line_number, skip, handled);
      if (scope_word(line, "~begin_scope") || scope_word(line, "~BEGIN_SCOPE") ||
          scope_word(line, "~begin_object") || scope_word(line, "~BEGIN_OBJECT")) {
        const int32_t sc = scope_data(1), c = scope_data(2);
        if (sc >= kMaxScopes) block_error(366, file, line_number);
        scope_data(3) = c;
        // Scope numbers are not reused, so every cycle opens a new scope. The parent of scope n is
        // kept in word 3 + n.
        scope_data(1) = scope_data(2) = sc + 1;
        scope_data(4 + sc) = c;
        if (line.find("object") != std::string::npos || line.find("OBJECT") != std::string::npos)
          scope_data(1005) = scope_data(1004) = scope_data(1005) + 1;
        continue;
      }
      if (scope_word(line, "~end_scope") || scope_word(line, "~END_SCOPE")) {
        scope_data(2) = scope_data(3);
        continue;
      }
      if (scope_word(line, "~end_object") || scope_word(line, "~END_OBJECT")) {
        scope_data(1004) = 0;
        scope_data(2) = scope_data(3);
        continue;
      }
      if (skip != 0 || handled != 0) continue;
      if (line[0] == '*') {
        param_mode = starts(line, "*PARAMETER_DEFAULT") ? 3
                     : starts(line, "*PARAMETER_GLOBAL") ? 2
                     : starts(line, "*PARAMETER")        ? 1
                                                         : 0;
      } else if (param_mode != 0 && line[0] != '#' && line[0] != '$') {
        // merge_keyword defines parameters only outside repeat blocks. Those inside are defined
        // here cycle by cycle, before the next line is read, so a later condition or nested count
        // can use them.
        define_variable_line(line.c_str(), 0, 0, param_mode - 1, file, line_number);
      }
      write_input_line(line, file, line_number, width, 0, secret);
    }
  }
  // Cycle 0 makes read_keyword clear the counter of this depth. The marker is written even for a
  // count of 0.
  write_marker(b.depth, 0, file, line_number);
}

}  // namespace keyword
