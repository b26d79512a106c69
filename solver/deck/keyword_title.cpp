// Keyword recognition: title lines, case protection and instance id lines.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "solver/store/globals.h"
#include "solver/deck/keyword.h"
#include "solver/expr/parser.h"

namespace keyword {

// Blanks out a comment, extracts a quoted title and marks in mask the characters whose case is to
// be kept. The comment goes first, so the later passes never see its text. Positions count from 1,
// hence the minus 1 at each write to mask and title.
void check_keyword_title(std::string& line, int32_t& title_flag, std::string& title, Mask& mask) {
  widen(line);
  const int n = static_cast<int>(line.size());
  title.assign(line.size(), ' ');
  mask.fill(0);
  title_flag = 0;
  // Comment outside quotes.
  for (int j = 1; j <= n; ++j) {
    const char c = col(line, j);
    if (c == '"') {
      if (j == n) break;
      const size_t close = line.find('"', static_cast<size_t>(j));
      if (close == std::string::npos) break;
      // The index from find counts from 0, so adding 1 gives the position of the closing quote and
      // the loop step moves past it. A # between quotes therefore starts no comment.
      j = static_cast<int>(close) + 1;
      continue;
    }
    if (c == '#') {
      std::fill(line.begin() + (j - 1), line.end(), ' ');
      break;
    }
  }
  // Quoted sections.
  int q1 = 0, q2 = 0;
  for (int j = 1; j <= n; ++j) {
    if (col(line, j) != '"') continue;
    const size_t close = j < n ? line.find('"', static_cast<size_t>(j)) : std::string::npos;
    // An unclosed quote protects the rest of the line but yields no title.
    if (close == std::string::npos) {
      for (int m = j; m <= n; ++m) mask[static_cast<size_t>(m - 1)] = 1;
      break;
    }
    q1 = j;
    q2 = static_cast<int>(close) + 1;
    for (int m = q1; m <= q2; ++m) mask[static_cast<size_t>(m - 1)] = 1;
    title_flag = 1;
    for (int m = 0; m < q2 - q1 - 1; ++m) title[static_cast<size_t>(m)] = col(line, q1 + 1 + m);
    j = q2;
  }
  if (title_flag == 1) {
    const size_t a = line.find_first_not_of(' ');
    const size_t b = line.find_last_not_of(' ');
    const int len = a == std::string::npos ? 0 : static_cast<int>(b - a + 1);
    // The flag survives only if the quoted section fills the whole trimmed line: "abc" has length
    // 5 against 5, but "abc",12 has 8 and clears it.
    if (len > q2 - q1 + 1) title_flag = 0;
    else parse_and_evaluate_comment(title.data(), 0);
  }
  // Parameter references and bracketed expressions.
  int depth = 0;
  for (int j = 1; j <= n; ++j) {
    char c = col(line, j);
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c != '%' && c != '[') continue;
    int m = j;
    for (; m <= n; ++m) {
      c = col(line, m);
      if (m > j) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
      }
      mask[static_cast<size_t>(m - 1)] = 1;
      // A comma within parentheses does not end a reference: in %max(a,b),3 the mask runs up to
      // the second comma, at position 10.
      if (c == ']' || (c == ',' && depth == 0)) break;
    }
    j = m;
  }
  for (int i = 1; i <= n - 2; ++i) {
    const std::string_view t(line.data() + i - 1, 3);
    if (t == "fcn" || t == "fld")
      for (int m = i; m < i + 3; ++m) mask[static_cast<size_t>(m - 1)] = 1;
  }
}

// Returns true only when the line can be taken as a lone id: an integer with an optional trailing
// comma, or an expression. On false, id is 0.
bool check_keyword_id(const std::string& line, int32_t& id, int32_t transform_id) {
  id = 0;
  const int n = static_cast<int>(line.size());
  const size_t k0 = line.find_first_not_of(' ');
  if (k0 == std::string::npos || k0 >= static_cast<size_t>(n)) return false;
  const int k = static_cast<int>(k0) + 1;
  const char ck = col(line, k);
  if (ck == '[' || ck == '%') {
    int end = 0;
    bool closed = false;
    for (int j = k + 1; j <= n; ++j) {
      const char c = col(line, j);
      if (c == ']') {
        closed = true;
        end = j;
      } else if (c == ',') {
        // A comma inside the brackets belongs to the expression; one after them means further
        // fields, so this is no id line.
        if (ck == '%' || closed) return false;
      }
    }
    // The parser gets a writable copy, since line is const.
    std::string text = line;
    double r[2] = {};
    int32_t ir[2] = {};
    look_for_expression(text.data(), k, end == 0 ? n : end, r, ir, 1, 0, transform_id);
    id = static_cast<int32_t>(std::lround(r[0]));
    return true;
  }
  if (!(ck == '+' || ck == '-' || (ck >= '0' && ck <= '9'))) return false;
  int p = k + 1;
  while (p <= n && col(line, p) >= '0' && col(line, p) <= '9') ++p;
  auto blank_after = [&](int from) {
    for (int j = from; j <= n; ++j)
      if (col(line, j) != ' ') return false;
    return true;
  };
  std::string digits;
  if (p <= n && col(line, p) == ',') {
    if (!blank_after(p + 1)) return false;
    digits = line.substr(static_cast<size_t>(k - 1), static_cast<size_t>(p - k));
  } else if (p > n || col(line, p) == ' ') {
    if (!blank_after(p)) return false;
    digits = line.substr(static_cast<size_t>(k - 1), 10);
  } else {
    return false;
  }
  std::string t = digits;
  // Without a comma, the ten characters taken can include trailing blanks.
  t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
  if (t.empty() || t == "+" || t == "-") return false;
  const long long v = std::strtoll(t.c_str(), nullptr, 10);
  // strtoll clamps longer digit runs to the 64-bit limits, so this check refuses them too.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  id = static_cast<int32_t>(v);
  return true;
}

}  // namespace keyword
