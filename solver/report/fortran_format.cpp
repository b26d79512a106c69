/*
 * Turns numbers, text and logical values into fixed-width text under Fortran edit descriptors. A
 * format string is first parsed into a tree of items; a writer then walks the tree, takes the
 * values in order and builds records joined by line feeds. The writer's numeric fields and the
 * single-value fmt_ functions share the same editing routines, so both give the same text for the
 * same width, digits and scale. A malformed format, or a value of the wrong type for its
 * descriptor, throws std::invalid_argument. The deck functions at the end add a range adjustment
 * before formatting and checks that the text can be read back.
 */
#include "solver/report/fortran_format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "input_parser/keyword_fields.h"
#include "solver/report/error.h"

namespace korvane {

namespace {

// A negative width counts as zero here; converted to size_t as it is, it would ask for an enormous
// string.
std::string stars(int w) { return std::string(static_cast<std::size_t>(std::max(w, 0)), '*'); }

// Right-justifies s in w columns. A negative w means no fixed width and returns s unchanged. Text
// longer than w becomes w asterisks, because a number with digits cut off would read as a
// different number: right("123", 5) gives two blanks and 123, right("123", 2) gives two asterisks.
std::string right(std::string s, int w) {
  if (w < 0) return s;
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// Inf/NaN in a numeric field of width w.
std::string non_finite(double v, int w, bool plus) {
  // NaN carries no sign, even when plus signs are asked for.
  if (std::isnan(v)) return w < 3 ? stars(w) : right("NaN", w);
  std::string sign = std::signbit(v) ? "-" : (plus ? "+" : "");
  // The sign takes its column first and the rest decides the wording: a negative infinity prints
  // as -Infinity from width 9, as -Inf from 4 to 8, and as asterisks below that.
  int room = w - static_cast<int>(sign.size());
  if (room < 3) return stars(w);
  return right(sign + (room >= 8 ? "Infinity" : "Inf"), w);
}

// nsig significant decimal digits of |v| (v finite, nonzero), correctly
// rounded, and the exponent x with |v| ~ 0.digits * 10^x.
void sig_digits(double v, int nsig, std::string& digits, int& x) {
  char buf[512];
  // snprintf does the rounding, with one digit before the point and nsig - 1 after it. At least
  // one digit is requested, as a negative precision would be ignored and give the default of six.
  std::snprintf(buf, sizeof buf, "%.*e", std::max(nsig, 1) - 1, std::fabs(v));
  const char* p = buf;
  digits.clear();
  for (; *p && *p != 'e'; ++p)
    if (std::isdigit(static_cast<unsigned char>(*p))) digits.push_back(*p);
  // printf's mantissa is d.ddd and the one used here is 0.dddd, so the exponent is one higher. It
  // is read after rounding, which catches a carry: 9.996 with three digits prints as 1.00e+01 and
  // gives digits 100 with x = 2.
  x = std::atoi(p + 1) + 1;
}

// The sign comes from the sign bit and not from a comparison with zero, so -0.0 keeps its minus.
std::string sign_text(double v, bool plus) {
  if (std::signbit(v)) return "-";
  return plus ? "+" : "";
}

// Forms the exponent part and clears ok when it cannot be written, which the caller turns into
// asterisks. With no width given (e <= 0) the part has four characters either way: 5 gives E+05,
// and 123 gives +123, where the letter makes room for the third digit. With e = 3, 5 gives E+005.
std::string exponent_text(int x, int e, bool& ok) {
  ok = true;
  int ax = std::abs(x);
  std::string sign = x < 0 ? "-" : "+";
  char buf[32];
  if (e <= 0) {
    if (ax <= 99) {
      std::snprintf(buf, sizeof buf, "E%s%02d", sign.c_str(), ax);
      return buf;
    }
    if (ax <= 999) {
      std::snprintf(buf, sizeof buf, "%s%03d", sign.c_str(), ax);
      return buf;
    }
    ok = false;
    return {};
  }
  std::string digits = std::to_string(ax);
  if (static_cast<int>(digits.size()) > e) {
    ok = false;
    return {};
  }
  return "E" + sign + std::string(static_cast<std::size_t>(e) - digits.size(), '0') + digits;
}

// The common field of the series rows (no scale factor, a two- or
// three-digit exponent, a given width) formed in one buffer: the same text
// as the general form below.
bool e_edit_plain(double v, int w, int d, std::string& out) {
  // The buffer sizes rest on the caller's limits, d from 1 to 30 and w from 0 to 64. At most d
  // digits are expected here, and text below receives no more than w characters. Widening those
  // limits means enlarging the buffers too.
  char digits[40];
  int x = 0;
  if (v == 0.0) {
    std::memset(digits, '0', static_cast<std::size_t>(d));
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", d - 1, std::fabs(v));
    const char* p = buf;
    int n = 0;
    for (; *p && *p != 'e'; ++p)
      if (*p != '.') digits[n++] = *p;
    // Anything but exactly d characters and an exponent sends the value to the general form, with
    // out still untouched.
    if (n != d || *p != 'e') return false;
    x = std::atoi(p + 1) + 1;
  }
  const int ax = std::abs(x);
  if (ax > 999) {
    out = stars(w);
    return true;
  }
  const bool negative = std::signbit(v);
  // sign . digits exponent (four characters), with a leading zero where it fits.
  const int length = (negative ? 1 : 0) + 1 + d + 4;
  if (length > w) {
    out = stars(w);
    return true;
  }
  // The zero before the point is optional and appears only when a column is left over. For 1234.0
  // with w = 12 and d = 4 the digits are 1234 and x = 4; length is 9, so the zero fits, two blanks
  // of padding remain, and the field is two blanks and 0.1234E+04.
  const bool zero = length + 1 <= w;
  char text[80];
  int at = 0;
  for (int pad = w - length - (zero ? 1 : 0); pad > 0; --pad) text[at++] = ' ';
  if (negative) text[at++] = '-';
  if (zero) text[at++] = '0';
  text[at++] = '.';
  std::memcpy(text + at, digits, static_cast<std::size_t>(d));
  at += d;
  const char sign = x < 0 ? '-' : '+';
  if (ax <= 99) {
    text[at++] = 'E';
    text[at++] = sign;
  } else {
    text[at++] = sign;
    text[at++] = static_cast<char>('0' + ax / 100);
  }
  text[at++] = static_cast<char>('0' + ax / 10 % 10);
  text[at++] = static_cast<char>('0' + ax % 10);
  out.assign(text, static_cast<std::size_t>(at));
  return true;
}

// General E and ES editing. The scale factor k moves the decimal point and corrects the exponent,
// so the printed value stays the same. 1234.0 with w = 12, d = 4 and k = 1 takes five digits,
// 12340, lowers x from 4 to 3, and prints two blanks and 1.2340E+03. With es there is one digit
// before the point and k plays no part.
std::string e_edit(double v, int w, int d, int e, int k, bool plus, bool es) {
  if (!std::isfinite(v)) return non_finite(v, w, plus);
  // The limits on d and w protect the fixed buffers of e_edit_plain; the other conditions leave
  // scaling, plus signs and explicit exponent widths to the code below.
  if (!es && k == 0 && !plus && e <= 0 && d >= 1 && d <= 30 && w >= 0 && w <= 64) {
    std::string out;
    if (e_edit_plain(v, w, d, out)) return out;
  }
  if (d < 0) throw std::invalid_argument("negative digit count in E edit descriptor");
  int before, zeros, after, nsig;
  if (es) {
    before = 1;
    zeros = 0;
    after = d;
    nsig = d + 1;
  } else if (k <= 0) {
    // A scale of -d or lower would fill the d places with zeros and leave no digit of the value.
    // For k above -d, -k zeros follow the point and d + k digits come after them.
    if (k <= -d) return stars(w);
    before = 0;
    zeros = -k;
    after = d + k;
    nsig = d + k;
  } else {
    // With a positive k there are d + 1 significant digits, k of them before the point, so k may
    // be d + 1 at most.
    if (k >= d + 2) return stars(w);
    before = k;
    zeros = 0;
    after = d - k + 1;
    nsig = d + 1;
  }
  std::string digits;
  int x = 0;
  // Zero has no leading digit to derive an exponent from, so it is written as zeros with exponent
  // 0, whatever the scale.
  if (v == 0.0) {
    digits.assign(static_cast<std::size_t>(std::max(nsig, 0)), '0');
    x = 0;
  } else {
    sig_digits(v, nsig, digits, x);
    digits.resize(static_cast<std::size_t>(std::max(nsig, 0)));
    // Moving the point k places to the right makes the mantissa 10^k times larger, which the
    // exponent has to take back. ES moves it by one place.
    x -= es ? 1 : k;
  }
  if (v == 0.0) x = 0;
  std::string mant;
  if (before > 0) {
    mant = digits.substr(0, static_cast<std::size_t>(before)) + "." +
           digits.substr(static_cast<std::size_t>(before));
  } else {
    mant = "." + std::string(static_cast<std::size_t>(zeros), '0') + digits;
  }
  (void)after;
  bool ok;
  std::string ex = exponent_text(x, e, ok);
  if (!ok) return stars(w);
  std::string sign = sign_text(v, plus);
  std::string body = sign + mant + ex;
  if (before == 0) {
    std::string with_zero = sign + "0" + mant + ex;
    if (w < 0 || static_cast<int>(with_zero.size()) <= w) body = with_zero;
  }
  return right(body, w);
}

// Under F editing the scale factor changes the printed number, which is v times 10^k; in E editing
// it only shifts the point. The sign is taken from v before rounding, so -0.001 with d = 2 prints
// as -0.00.
std::string f_edit(double v, int w, int d, int k, bool plus) {
  if (!std::isfinite(v)) return non_finite(v, w, plus);
  if (d < 0) throw std::invalid_argument("negative digit count in F edit descriptor");
  double s = v * std::pow(10.0, k);
  // The largest double has 309 digits before the point, so 400 characters plus the d decimals hold
  // any finite value.
  std::vector<char> buf(400 + static_cast<std::size_t>(d));
  std::snprintf(buf.data(), buf.size(), "%.*f", d, std::fabs(s));
  std::string num = buf.data();
  // F editing shows the point even without decimals, and printf leaves it out at precision 0: 3
  // becomes "3.".
  if (d == 0) num += ".";
  std::string sign = sign_text(v, plus);
  std::string body = sign + num;
  // Drops the zero before the point only when the field would overflow with it: 0.25 with d = 2 is
  // 0.25 in four columns and .25 in three.
  if (num.size() >= 2 && num[0] == '0' && num[1] == '.' && w >= 0 &&
      static_cast<int>(body.size()) > w)
    body = sign + num.substr(1);  // the leading zero is optional
  return right(body, w);
}

}  // namespace

// Integer editing with at least m digits: fmt_i(7, 5, 3) gives two blanks and 007. Zero with m = 0
// has no digits and leaves a blank field. Width 0 means just as many columns as needed.
std::string fmt_i(std::int64_t v, int w, int m) {
  std::string digits;
  if (v == 0 && m == 0) {
    digits = "";
  } else {
    // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude does not
    // fit the signed type.
    std::uint64_t a = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    digits = std::to_string(a);
    if (m > 0 && static_cast<int>(digits.size()) < m)
      digits = std::string(static_cast<std::size_t>(m) - digits.size(), '0') + digits;
  }
  std::string body = (v < 0 ? "-" : "") + digits;
  if (w == 0) return body;
  return right(body, w);
}

std::string fmt_f(double v, int w, int d, int k) { return f_edit(v, w, d, k, false); }

std::string fmt_e(double v, int w, int d, int e, int k) { return e_edit(v, w, d, e, k, false, false); }

std::string fmt_es(double v, int w, int d, int e) { return e_edit(v, w, d, e, 0, false, true); }

namespace {

// Picks F or E form by magnitude. The F form is set in a field narrower by n and followed by n
// blanks, the room an exponent would take, so its digits line up with E values in the same column.
// The scale factor acts only in the E form.
std::string g_edit(double v, int w, int d, int e, int k, bool plus) {
  if (!std::isfinite(v)) return non_finite(v, w, plus);
  int n = e > 0 ? e + 2 : 4;
  if (v == 0.0) {
    std::string f = f_edit(v, w - n, std::max(d - 1, 0), 0, plus);
    return f + std::string(static_cast<std::size_t>(n), ' ');
  }
  std::string digits;
  int x = 0;
  // The choice uses the exponent after rounding to d digits: 9999.96 with d = 4 rounds to
  // 1.000e+04, so x is 5 and the E form is used.
  sig_digits(v, std::max(d, 1), digits, x);
  // Rounded value lies in [10^(x-1), 10^x); F editing when 0 <= x <= d.
  if (x >= 0 && x <= d) {
    // d - x decimals keep d significant digits in total. For 12.5 with w = 12 and d = 4, x is 2:
    // the number is set as 12.50 in eight columns, then four blanks follow.
    std::string f = f_edit(v, w - n, d - x, 0, plus);
    if (f.find('*') != std::string::npos) return stars(w);
    return f + std::string(static_cast<std::size_t>(n), ' ');
  }
  return e_edit(v, w, d, e, k, plus, false);
}

}  // namespace

std::string fmt_g(double v, int w, int d, int e, int k) { return g_edit(v, w, d, e, k, false); }

// Text is never replaced by asterisks: a narrow field keeps the leftmost w characters, a wider one
// puts blanks in front, and a negative w takes the text at its own length.
std::string fmt_a(std::string_view s, int w) {
  if (w < 0) return std::string(s);
  if (static_cast<int>(s.size()) >= w) return std::string(s.substr(0, static_cast<std::size_t>(w)));
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + std::string(s);
}

std::string fmt_l(bool b, int w) {
  if (w <= 0) return b ? "T" : "F";
  return std::string(static_cast<std::size_t>(w - 1), ' ') + (b ? "T" : "F");
}

// ---------------------------------------------------------------------------
// Format interpreter

namespace {

// One parsed descriptor, literal, control or group. The field w has several uses: the width for
// data (-1 for an A without one), the scale factor for Scale, a number of columns for Skip,
// TabLeft and TabRight, and the column for TabTo. An m of -1 means no minimum digit count.
struct Item {
  enum Kind { Data, Literal, Skip, TabTo, TabLeft, TabRight, Scale, Slash, Colon, Sign, Group, Nop };
  Kind kind = Nop;
  char code = 0;       // data: I F E s(ES) G A L
  int repeat = 1;
  int w = -1, d = 0, e = 0, m = -1;
  std::string text;    // literal
  int sign_mode = 0;   // 0 S/SS, 1 SP
  std::vector<Item> items;  // group
};

// Recursive-descent parser over the format text. peek() skips blanks and returns the next
// character in upper case, or 0 at the end, without consuming it; a caller that accepts the
// character advances p_ itself.
class Parser {
 public:
  explicit Parser(std::string_view f) : f_(f) {}

  std::vector<Item> parse_all() {
    skip_blanks();
    std::vector<Item> items;
    if (peek() == '(') {
      ++p_;
      items = parse_list(')');
      skip_blanks();
      // Once the outer parenthesis is closed nothing but blanks may follow, so (I5),I3 is refused,
      // while I5,I3 without parentheses is read as a bare list.
      if (p_ != f_.size()) fail("text after the closing parenthesis");
    } else {
      items = parse_list(0);
    }
    return items;
  }

 private:
  // A view, not a copy: the format text has to outlive the parser.
  std::string_view f_;
  std::size_t p_ = 0;

  [[noreturn]] void fail(const char* why) const {
    throw std::invalid_argument(std::string("bad format \"") + std::string(f_) + "\": " + why);
  }
  void skip_blanks() {
    while (p_ < f_.size() && (f_[p_] == ' ' || f_[p_] == '\t')) ++p_;
  }
  char peek() {
    skip_blanks();
    return p_ < f_.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(f_[p_]))) : 0;
  }
  bool digit_next() {
    char c = peek();
    return c >= '0' && c <= '9';
  }
  int number() {
    skip_blanks();
    if (!digit_next()) fail("number expected");
    long n = 0;
    while (p_ < f_.size() && (std::isdigit(static_cast<unsigned char>(f_[p_])) || f_[p_] == ' ')) {
      // Blanks inside a number do not count, so "1 0" reads as 10. The limit is tested at each
      // step, which keeps n far from overflow on a long run of digits.
      if (f_[p_] != ' ') n = n * 10 + (f_[p_] - '0');
      if (n > 1000000) fail("number too large");
      ++p_;
    }
    return static_cast<int>(n);
  }

  // Reads items up to the closing parenthesis, or to the end of the text when close is 0. Commas
  // are just skipped, so they are optional where the items can be told apart without them, as in
  // 1PE12.4.
  std::vector<Item> parse_list(char close) {
    std::vector<Item> items;
    for (;;) {
      char c = peek();
      if (c == 0) {
        if (close) fail("missing closing parenthesis");
        return items;
      }
      if (c == ')') {
        if (!close) fail("unbalanced parenthesis");
        ++p_;
        return items;
      }
      if (c == ',') {
        ++p_;
        continue;
      }
      parse_item(items);
    }
  }

  void parse_item(std::vector<Item>& items) {
    int sign = 1;
    if (peek() == '-' || peek() == '+') {
      sign = peek() == '-' ? -1 : 1;
      ++p_;
    }
    bool has_count = digit_next();
    int count = has_count ? number() : 1;
    char c = peek();
    Item it;
    if (c == '\'' || c == '"') {
      if (has_count) fail("count before a literal");
      char q = f_[p_++];
      std::string s;
      for (;;) {
        if (p_ >= f_.size()) fail("unterminated literal");
        // A doubled quote inside a literal stands for one quote character, so 'it''s' yields it's.
        // Blanks are kept here because the text is read directly and not through peek().
        if (f_[p_] == q) {
          if (p_ + 1 < f_.size() && f_[p_ + 1] == q) {
            s.push_back(q);
            p_ += 2;
            continue;
          }
          ++p_;
          break;
        }
        s.push_back(f_[p_++]);
      }
      it.kind = Item::Literal;
      it.text = std::move(s);
      items.push_back(std::move(it));
      return;
    }
    if (sign < 0 && c != 'P') fail("sign only allowed before P");
    ++p_;
    switch (c) {
      case '(':
        it.kind = Item::Group;
        it.repeat = count;
        it.items = parse_list(')');
        break;
      case 'P':
        if (!has_count) fail("P needs a scale factor");
        it.kind = Item::Scale;
        it.w = sign * count;
        break;
      case 'X':
        it.kind = Item::Skip;
        it.w = count;
        break;
      case '/':
        it.kind = Item::Slash;
        it.repeat = count;
        break;
      case ':':
        it.kind = Item::Colon;
        break;
      case 'T': {
        char n = peek();
        if (n == 'L' || n == 'R') {
          ++p_;
          it.kind = n == 'L' ? Item::TabLeft : Item::TabRight;
        } else {
          it.kind = Item::TabTo;
        }
        it.w = number();
        break;
      }
      // BN and BZ govern how blanks are read on input, so they are accepted and have no effect on
      // output.
      case 'B':
        if (peek() == 'N' || peek() == 'Z') ++p_;
        else fail("BN or BZ expected");
        it.kind = Item::Nop;
        break;
      case 'S':
        if (peek() == 'P') {
          ++p_;
          it.kind = Item::Sign;
          it.sign_mode = 1;
        } else if (peek() == 'S') {
          ++p_;
          it.kind = Item::Sign;
        } else if (peek() == 0 || peek() == ',' || peek() == ')') {
          it.kind = Item::Sign;
        } else {
          fail("S, SP or SS expected");
        }
        break;
      case 'I':
      case 'F':
      case 'E':
      case 'G':
      case 'A':
      case 'L':
      case 'D': {
        it.kind = Item::Data;
        // D is edited exactly as E, with the letter E in the exponent.
        it.code = c == 'D' ? 'E' : c;
        it.repeat = count;
        if (c == 'E' && peek() == 'S') {
          ++p_;
          it.code = 's';
        } else if (c == 'E' && peek() == 'N') {
          fail("EN editing is not supported");
        }
        if (digit_next()) {
          it.w = number();
          if (peek() == '.') {
            ++p_;
            if (it.code == 'I') it.m = number();
            else it.d = number();
          } else if (it.code == 'F' || it.code == 'E' || it.code == 's') {
            fail("digit count expected");
          }
          // An E straight after the digit count is taken as the exponent width, so a comma must
          // separate a following E descriptor: E10.3,E12.4.
          if ((it.code == 'E' || it.code == 's' || it.code == 'G') && peek() == 'E') {
            ++p_;
            it.e = number();
          }
        } else if (it.code != 'A') {
          fail("field width expected");
        }
        break;
      }
      default:
        fail("unknown edit descriptor");
    }
    items.push_back(std::move(it));
  }
};

// Looks into nested groups as well. The writer needs this before it repeats a format: a pass
// without a data descriptor would use up no value, and the repetition would not end.
bool has_data(const std::vector<Item>& items) {
  for (const auto& it : items) {
    if (it.kind == Item::Data) return true;
    if (it.kind == Item::Group && has_data(it.items)) return true;
  }
  return false;
}

// Runs the parsed items over the values and collects records. next_ marks the next value and
// stopped_ the end of output. The scale factor and sign mode stay in force until changed, also
// across groups and repeated passes. One Writer serves one run, since nothing resets this state.
class Writer {
 public:
  Writer(std::span<const FortranValue> v) : vals_(v) {}

  std::string run(const std::vector<Item>& top) {
    if (vals_.empty()) {
      // Without values a single pass is made. It writes literals and moves the position until a
      // data descriptor or a colon stops it.
      exec(top, true);
      finish_record();
      return join();
    }
    if (!has_data(top)) throw std::invalid_argument("format has no data edit descriptor for its values");
    // Reversion point: the last top-level group, else the whole format.
    std::size_t rev = 0;
    for (std::size_t i = 0; i < top.size(); ++i)
      if (top[i].kind == Item::Group) rev = i;
    bool first = true;
    while (!stopped_) {
      if (first) {
        exec(top, true);
      } else {
        // Values left over start a new record, and the format resumes at its last top-level group,
        // repeat count included. For (I3,2(F6.1)) with four values, the first record takes three
        // and the second takes the fourth through F6.1.
        std::vector<Item> tail(top.begin() + static_cast<std::ptrdiff_t>(rev), top.end());
        exec(tail, true);
      }
      // Tested before the new record is opened, so values that end exactly with the format leave
      // no empty record behind.
      if (stopped_ || next_ >= vals_.size()) break;
      new_record();
      first = false;
    }
    finish_record();
    return join();
  }

 private:
  std::span<const FortranValue> vals_;
  std::size_t next_ = 0;
  bool stopped_ = false;
  int scale_ = 0;
  bool plus_ = false;
  std::vector<std::string> records_;
  std::string rec_;
  std::size_t pos_ = 0;

  // Writes s at pos_, filling any gap with blanks and overwriting what is there: 'AB',TL1,'C'
  // gives AC. Skips and tabs merely move pos_, so (I3,5X) ends after three characters, without
  // trailing blanks.
  void put(const std::string& s) {
    if (rec_.size() < pos_) rec_.resize(pos_, ' ');
    if (pos_ + s.size() > rec_.size()) rec_.resize(pos_ + s.size(), ' ');
    rec_.replace(pos_, s.size(), s);
    pos_ += s.size();
  }
  void new_record() {
    records_.push_back(rec_);
    rec_.clear();
    pos_ = 0;
  }
  void finish_record() { records_.push_back(rec_); }
  std::string join() const {
    std::string out;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (i) out.push_back('\n');
      out += records_[i];
    }
    return out;
  }

  // Returns false once output ended (no value left for a data descriptor).
  bool exec(const std::vector<Item>& items, bool) {
    for (const auto& it : items) {
      if (stopped_) return false;
      switch (it.kind) {
        case Item::Group:
          for (int r = 0; r < it.repeat; ++r)
            if (!exec(it.items, false)) return false;
          break;
        case Item::Data:
          for (int r = 0; r < it.repeat; ++r) {
            // Output ends at the first data descriptor that finds no value, not right after the
            // last value: (I3,' mm',I3) with one value still writes the mm.
            if (next_ >= vals_.size()) {
              stopped_ = true;
              return false;
            }
            put(edit(it, vals_[next_++]));
          }
          break;
        case Item::Literal:
          put(it.text);
          break;
        case Item::Skip:
          pos_ += static_cast<std::size_t>(it.w);
          break;
        case Item::TabTo:
          // Tab columns count from 1, pos_ from 0.
          pos_ = static_cast<std::size_t>(std::max(it.w - 1, 0));
          break;
        case Item::TabLeft:
          pos_ = pos_ > static_cast<std::size_t>(it.w) ? pos_ - static_cast<std::size_t>(it.w) : 0;
          break;
        case Item::TabRight:
          pos_ += static_cast<std::size_t>(it.w);
          break;
        case Item::Scale:
          scale_ = it.w;
          break;
        case Item::Slash:
          // Each slash ends the current record, so two in a row leave an empty line between texts.
          for (int r = 0; r < it.repeat; ++r) new_record();
          break;
        case Item::Colon:
          // With no value left, a colon stops the output here and suppresses the literals that
          // would otherwise still follow the last value.
          if (next_ >= vals_.size()) {
            stopped_ = true;
            return false;
          }
          break;
        case Item::Sign:
          plus_ = it.sign_mode == 1;
          break;
        case Item::Nop:
          break;
      }
    }
    return true;
  }

  // Integers are accepted under real descriptors and converted; text and logical values are not.
  static double as_real(const FortranValue& v) {
    if (auto p = std::get_if<double>(&v)) return *p;
    if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
    throw std::invalid_argument("value does not match a numeric edit descriptor");
  }

  // Adds the plus sign to integers, since fmt_i knows nothing of the sign mode. In five columns,
  // 12 becomes two blanks and +12, while 12345 leaves no column for the sign and turns into
  // asterisks.
  std::string with_plus(std::string s, bool neg, int w) const {
    if (!plus_ || neg || s.find('*') != std::string::npos) return s;
    // Put a plus sign in front of the first non-blank character when room.
    std::size_t nb = s.find_first_not_of(' ');
    if (nb == std::string::npos) return s;
    if (nb == 0) return stars(w);
    s[nb - 1] = '+';
    return s;
  }

  std::string edit(const Item& it, const FortranValue& v) {
    switch (it.code) {
      case 'I': {
        std::int64_t iv;
        if (auto p = std::get_if<std::int64_t>(&v)) iv = *p;
        else if (auto q = std::get_if<double>(&v)) iv = static_cast<std::int64_t>(*q);
        else throw std::invalid_argument("value does not match an I edit descriptor");
        return with_plus(fmt_i(iv, it.w, it.m), iv < 0, it.w);
      }
      case 'F': {
        double x = as_real(v);
        return f_edit(x, it.w, it.d, scale_, plus_);
      }
      case 'E':
        return e_edit(as_real(v), it.w, it.d, it.e, scale_, plus_, false);
      case 's':
        // ES ignores the scale factor in force, so 0 is passed.
        return e_edit(as_real(v), it.w, it.d, it.e, 0, plus_, true);
      case 'G': {
        // G follows the type the value holds: integers are edited as I, text as A, logicals as L,
        // and reals by magnitude.
        if (auto p = std::get_if<std::int64_t>(&v)) return with_plus(fmt_i(*p, it.w), *p < 0, it.w);
        if (auto p = std::get_if<std::string_view>(&v)) return fmt_a(*p, it.w);
        if (auto p = std::get_if<bool>(&v)) return fmt_l(*p, it.w);
        return g_edit(as_real(v), it.w, it.d, it.e, scale_, plus_);
      }
      case 'A': {
        if (auto p = std::get_if<std::string_view>(&v)) return fmt_a(*p, it.w);
        throw std::invalid_argument("value does not match an A edit descriptor");
      }
      case 'L': {
        if (auto p = std::get_if<bool>(&v)) return fmt_l(*p, it.w);
        throw std::invalid_argument("value does not match an L edit descriptor");
      }
    }
    return {};
  }
};

}  // namespace

std::string fortran_format(std::string_view format, std::span<const FortranValue> values) {
  Parser parser(format);
  // The whole format is parsed before a value is edited, so a syntax error throws before any
  // output is built.
  std::vector<Item> top = parser.parse_all();
  Writer w(values);
  return w.run(top);
}

std::string fortran_list(std::string_view format, std::span<const double> values) {
  std::vector<FortranValue> v(values.begin(), values.end());
  return fortran_format(format, v);
}

std::string fortran_list(std::string_view format, std::span<const std::int32_t> values) {
  std::vector<FortranValue> v;
  v.reserve(values.size());
  // Widened because the editing code looks for integers as int64 in the variant.
  for (auto x : values) v.emplace_back(static_cast<std::int64_t>(x));
  return fortran_format(format, v);
}

// The deck limits must lie strictly inside the range of the deck reader, so that a real rounded
// when written near a limit stays readable.
static_assert(kSmallestDeckReal > input_parser::kSmallestReal && kLargestDeckReal < input_parser::kLargestReal);

// Brings a real into the range used for decks. A magnitude below the lower limit becomes plain
// 0.0, without its sign. One between the deck limit and the reader's limit is lowered to the deck
// limit and keeps its sign. Larger values, infinities and NaN come back unchanged.
double deck_real(double v) {
  const double size = std::fabs(v);
  if (size < kSmallestDeckReal) return 0.0;
  if (size > kLargestDeckReal && size <= input_parser::kLargestReal) return std::copysign(kLargestDeckReal, v);
  return v;
}

std::string deck_format(std::string_view format, std::span<const FortranValue> values) {
  std::vector<FortranValue> v(values.begin(), values.end());
  bool fits = true;
  for (FortranValue& x : v)
    if (double* r = std::get_if<double>(&x)) {
      // Tested on the caller's value. The comparison is also false for NaN, so NaN is reported
      // along with infinities and oversized numbers.
      fits = fits && std::fabs(*r) <= input_parser::kLargestReal;
      *r = deck_real(*r);
    }
  std::string text = fortran_format(format, v);
  if (!fits) error_list(16973, {text});
  // A value wider than its field comes out as asterisks, which no deck
  // reads back: more asterisks than the format and its texts hold.
  auto stars = [](std::string_view t) { return std::count(t.begin(), t.end(), '*'); };
  // Asterisks already in the format or in text values are allowed for. With '*',I3 and the value
  // 12345 the text holds four against one in the format, so the overflow is reported.
  auto given = stars(format);
  for (const FortranValue& x : values)
    if (const auto* t = std::get_if<std::string_view>(&x)) given += stars(*t);
  if (stars(text) > given) error_list(16974, {text});
  return text;
}

}  // namespace korvane
