// Fortran edit-descriptor formatting: the one place that turns numbers into
// the fixed-width text of the report and output files.
//
// Single descriptors (fields of exactly w characters, asterisks on overflow):
//   fmt_i(v, w[, m])            Iw / Iw.m
//   fmt_f(v, w, d[, k])         Fw.d under kP
//   fmt_e(v, w, d[, e][, k])    Ew.d / Ew.dEe under kP ("1p,e15.7" = fmt_e(v, 15, 7, 0, 1))
//   fmt_es(v, w, d[, e])        ESw.d
//   fmt_g(v, w, d[, e][, k])    Gw.d
//   fmt_a(s[, w])               A / Aw
//   fmt_l(b, w)                 Lw
// Whole formats with record reversion:
//   fortran_format("(8e10.3)", values)  -> records joined by '\n' (no final '\n')
//   fortran_write("(a3,i10)", "abc", 7)
// Lines of a deck that a later run reads back:
//   deck_write("(i10,3e13.5)", id, x, y, z)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace korvane {

// e = 0: default exponent (E+dd, dropped E with three digits past 99).
std::string fmt_i(std::int64_t v, int w, int m = -1);
std::string fmt_f(double v, int w, int d, int k = 0);
std::string fmt_e(double v, int w, int d, int e = 0, int k = 0);
std::string fmt_es(double v, int w, int d, int e = 0);
std::string fmt_g(double v, int w, int d, int e = 0, int k = 0);
std::string fmt_a(std::string_view s, int w = -1);
std::string fmt_l(bool b, int w);

// One value of an output list.
using FortranValue = std::variant<std::int64_t, double, std::string_view, bool>;

// Writes the values through a format text such as "(1p,e15.7)", "(a3,i10)",
// "(8e10.3)", "('time =',f10.3)", "(3(1x,i5),/,a)". Supported: I, F, E, ES,
// EN (as ES), G, A, L, X, T, TL, TR, quoted literals, kP, /, :, S, SP, SS,
// BN, BZ, repeat counts and nested groups. Records are joined by '\n'.
// A value that does not match its descriptor's kind is converted
// (integer under F/E/G, real under I is truncated); a malformed format
// throws std::invalid_argument.
std::string fortran_format(std::string_view format, std::span<const FortranValue> values);

namespace detail {
inline FortranValue to_fortran_value(std::int64_t v) { return v; }
inline FortranValue to_fortran_value(std::int32_t v) { return static_cast<std::int64_t>(v); }
inline FortranValue to_fortran_value(long long v) { return static_cast<std::int64_t>(v); }
inline FortranValue to_fortran_value(unsigned v) { return static_cast<std::int64_t>(v); }
inline FortranValue to_fortran_value(double v) { return v; }
inline FortranValue to_fortran_value(float v) { return static_cast<double>(v); }
inline FortranValue to_fortran_value(bool v) { return v; }
inline FortranValue to_fortran_value(std::string_view v) { return v; }
inline FortranValue to_fortran_value(const std::string& v) { return std::string_view(v); }
inline FortranValue to_fortran_value(const char* v) { return std::string_view(v); }
}  // namespace detail

template <class... A>
std::string fortran_write(std::string_view format, const A&... a) {
  const FortranValue vals[sizeof...(A) + 1] = {detail::to_fortran_value(a)..., FortranValue{}};
  return fortran_format(format, std::span<const FortranValue>(vals, sizeof...(A)));
}

// A real as a deck line for a later run writes it, so that it reads back
// within the range of a deck's real field, which keeps a value in single
// precision: 0 or a magnitude from 1.1754944e-38 to 3.4028235e38. A
// magnitude below kSmallestDeckReal is written as 0, one above
// kLargestDeckReal (up to 3.4028235e38) as kLargestDeckReal: the bounds are
// the field's rounded inward to two digits, so that no value rounds past
// them in the written digits.
inline constexpr double kSmallestDeckReal = 1.2e-38;
inline constexpr double kLargestDeckReal = 3.4e38;
double deck_real(double v);

// fortran_format for a line of a deck that a later run reads back: every
// real goes in through deck_real. A real that is not a finite number or is
// larger in size than 3.4028235e38 can not be read back: the run stops with
// message 16973 and the line as it would have been written; a value wider
// than its field (asterisks) stops it with 16974.
std::string deck_format(std::string_view format, std::span<const FortranValue> values);

template <class... A>
std::string deck_write(std::string_view format, const A&... a) {
  const FortranValue vals[sizeof...(A) + 1] = {detail::to_fortran_value(a)..., FortranValue{}};
  return deck_format(format, std::span<const FortranValue>(vals, sizeof...(A)));
}

// Convenience for lists of reals / integers, e.g. fortran_list("(8e10.3)", v).
std::string fortran_list(std::string_view format, std::span<const double> values);
std::string fortran_list(std::string_view format, std::span<const std::int32_t> values);

}  // namespace korvane
