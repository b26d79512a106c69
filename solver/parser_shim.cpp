/*
 * Holds the control blocks, the message table and the scope state in function-local statics and
 * prints numbered errors to standard output. The reporters look up their text through
 * parser_message_text and end the run through stop_one only when stop is 1. The fatal forms pass 1
 * and then call stop_one themselves, which is what lets them be declared as not returning. The
 * blocks are never resized, so references from parser_iglobal and parser_rglobal survive
 * parser_shim_reset, which overwrites the words in place.
 */
#include "solver/parser_shim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kIglobalWords = 20000;
constexpr int kRglobalWords = 20000;

// One word more than kIglobalWords is allocated so that the 1-based numbers index directly; word 0
// cannot be reached through parser_iglobal.
std::vector<int32_t>& iglobal_block() {
  static std::vector<int32_t> block(kIglobalWords + 1, 0);
  return block;
}

std::vector<double>& rglobal_block() {
  static std::vector<double> block(kRglobalWords + 1, 0.0);
  return block;
}

struct MessageText {
  int number;
  const char* text;
};

// Searched linearly, so the order is free. The texts start with a blank because the reports print
// them straight after a colon.
constexpr MessageText kMessages[] = {
    {16, " Invalid node ID"},
    {49, " Invalid expression"},
    {69, " Reference to invalid contact ID"},
    {71, " Can not take the square root of a negative number"},
    {119, " Invalid input format"},
    {132, " Unbalanced parentheses"},
    {143, " Invalid function ID"},
    {186, " Invalid operation"},
    {196, " Missing operator before left parenthesis"},
    {197, " Missing operator after right parenthesis"},
    {238, " Invalid vector length in cross product function"},
    {239, " Invalid vector length in add or subtract operation"},
    {258, " Undefined variable"},
    {274, " Invalid node ID referenced in *FUNCTION with ID="},
    {285, " Invalid Object data"},
    {305, " No arguments are allowed when calling intrinsic function vmax_cfd"},
};

[[noreturn]] void stop_one() {
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace

int32_t& parser_iglobal(int n) {
  auto& b = iglobal_block();
  if (n < 1 || n > kIglobalWords) {
    std::printf("\n Error: control word %d out of range\n", n);
    stop_one();
  }
  return b[static_cast<size_t>(n)];
}

double& parser_rglobal(int n) {
  auto& b = rglobal_block();
  if (n < 1 || n > kRglobalWords) {
    std::printf("\n Error: real control word %d out of range\n", n);
    stop_one();
  }
  return b[static_cast<size_t>(n)];
}

const char* parser_message_text(int message) {
  for (const auto& m : kMessages) {
    if (m.number == message) return m.text;
  }
  return " Error";
}

void parser_error0(int message, int stop) {
  std::printf("\n Error %d:%s\n", message, parser_message_text(message));
  if (stop == 1) stop_one();
}

void parser_error1(int message, int stop, int id) {
  std::printf("\n Error %d:%s %d\n", message, parser_message_text(message), id);
  if (stop == 1) stop_one();
}

// Shows at most 160 characters and needs no terminator in text, since the print is bounded by n.
// Both the text line and the caret line start with one blank, so position 5 pads four more and
// puts the caret under the fifth character.
void parser_error2(int message, int stop, const char* text, int position, int length) {
  int n = length < 160 ? length : 160;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  std::printf("\n Error %d:%s\n %.*s\n", message, parser_message_text(message), n, text);
  std::printf(" %*s^\n", position > 1 ? position - 1 : 0, "");
  if (stop == 1) stop_one();
}

void parser_error(int command, int message) {
  const char* name = command == 10000 ? "*PARAMETER" : "*FUNCTION";
  std::printf("\n Error in command %s\n Error %d:%s\n", name, message, parser_message_text(message));
}

// Written with fputs, not as a format, so percent signs in the lines come out unchanged.
void parser_stop_lines(const std::string& lines) {
  std::fputs(lines.c_str(), stdout);
  stop_one();
}

ParserScopeData& parser_scope_data() {
  static ParserScopeData data;
  return data;
}

void parser_shim_reset() {
  auto& i = iglobal_block();
  std::fill(i.begin(), i.end(), 0);
  auto& r = rglobal_block();
  std::fill(r.begin(), r.end(), 0.0);
  parser_scope_data() = ParserScopeData{};
}

std::string parser_format_i20(long long value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%20lld", value);
  std::string s(buf);
  if (s.size() > 20) return std::string(20, '*');
  return s;
}

// Rounding is left to "%.2e", so a carry is already in the exponent: 1234.5 prints as 1.23e+03 and
// becomes 0.123E+04, while 9.996 prints as 1.00e+01 and becomes 0.100E+02.
std::string parser_format_e20_3(double value) {
  // 0.ddd E+ee with the mantissa in [0.1, 1).
  char buf[64];
  if (value == 0.0) {
    std::snprintf(buf, sizeof buf, "%20s", "0.000E+00");
    return buf;
  }
  const bool neg = value < 0;
  double a = neg ? -value : value;
  int e10 = 0;
  char tmp[32];
  std::snprintf(tmp, sizeof tmp, "%.2e", a);  // d.dde+xx
  double mant = std::atof(tmp);
  e10 = std::atoi(std::strchr(tmp, 'e') + 1);
  (void)mant;
  // digits d.dd -> 0.ddd, exponent + 1
  char digits[4] = {tmp[0], tmp[2], tmp[3], 0};
  const int ex = e10 + 1;
  char field[32];
  if (std::abs(ex) <= 99) {
    std::snprintf(field, sizeof field, "%s0.%sE%c%02d", neg ? "-" : "", digits, ex < 0 ? '-' : '+', std::abs(ex));
  } else {
    // A three-digit exponent drops the letter E to keep the field width: 1e-120 becomes 0.100-119.
    std::snprintf(field, sizeof field, "%s0.%s%c%03d", neg ? "-" : "", digits, ex < 0 ? '-' : '+', std::abs(ex));
  }
  std::snprintf(buf, sizeof buf, "%20s", field);
  return buf;
}

void parser_fatal(int message) {
  parser_error0(message, 1);
  stop_one();
}

void parser_fatal_id(int message, int id) {
  parser_error1(message, 1, id);
  stop_one();
}

void parser_fatal_text(int message, const char* text, int position, int length) {
  parser_error2(message, 1, text, position, length);
  stop_one();
}
