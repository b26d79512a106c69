// Data lines written in fixed columns: a number that runs on past the end of
// its field into the next one. Read column by column, "0.000007999999999999"
// in a field of ten gives 0.00000799 and leaves 9999999999 to the next field,
// both numbers, so nothing else would notice.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace input_parser {

// Whether `s` is one plain number: sign, digits with at most one point,
// an optional exponent (e, E, d or D, signed digits).
inline bool plainNumber(const std::string& s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E' && s[i] != 'd' && s[i] != 'D') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Whether the characters on both sides of column boundary `at` (the index,
// from 0, of the next field's first character) belong to one number written
// across it: both are not blank and the unbroken text around them reads as a
// single number. Two numbers that fill their fields side by side
// ("0.12345678-0.1234567") do not read as one and pass.
inline bool numberAcrossBoundary(const std::string& line, std::size_t at) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
  if (at == 0 || at >= line.size() || blank(line[at - 1]) || blank(line[at])) return false;
  std::size_t b = at - 1, e = at + 1;
  while (b > 0 && !blank(line[b - 1])) --b;
  while (e < line.size() && !blank(line[e])) ++e;
  return plainNumber(line.substr(b, e - b));
}

// The field (from 1) whose number runs into the next one when `line` is cut
// into fields of the given widths, 0 when none does.
inline int numberAcrossColumns(const std::string& line, const std::vector<int>& widths) {
  std::size_t at = 0;
  for (std::size_t f = 0; f + 1 < widths.size(); ++f) {
    at += widths[f] > 0 ? static_cast<std::size_t>(widths[f]) : 0;
    if (at >= line.size()) break;
    if (numberAcrossBoundary(line, at)) return static_cast<int>(f) + 1;
  }
  return 0;
}

}  // namespace input_parser
