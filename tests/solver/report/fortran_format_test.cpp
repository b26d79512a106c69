/*
 * Compares formatted numbers and texts character by character with what Fortran edit descriptors
 * produce. The first part covers fortran_write and fortran_list: field widths, scale factors,
 * repeated formats and refusal of malformed ones. The second part covers deck_write, which uses
 * the same formats but also demands that a written real can be read back in single precision. To
 * keep that rule it writes tiny values as zero, lowers values near the upper limit and ends the
 * process for those it can not represent.
 */
#include "solver/report/fortran_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using korvane::fortran_write;

// Also used by the deck tests below. The expected text includes the padding, so a wrong field
// width fails too.
struct Case {
  const char* format;
  double value;
  const char* expected;
};

// An exponent of three digits pushes out the letter E: 1.0e-100 is 0.1E-99 and keeps it, 1.0e-101
// needs -100 and becomes 0.100000-100. A scale factor of 1p moves the point in E fields and lowers
// the exponent to match, but in F fields it multiplies the value, so 1.5 prints as 15.00.
TEST(FortranFormat, RealDescriptors) {
  const double inf = std::numeric_limits<double>::infinity();
  // When space is short the zero before the point goes first: -1.0 fits e9.3 as -.100E+01, and in
  // e8.3 becomes asterisks. G chooses its form after rounding: 999.6 to three digits is 1000,
  // which needs the exponent form. Infinity is shortened to Inf when eight characters do not fit.
  const Case cases[] = {
      {"(e13.6)", 1.0, " 0.100000E+01"},
      {"(e13.6)", -1.0, "-0.100000E+01"},
      {"(e13.6)", 0.0, " 0.000000E+00"},
      {"(e13.6)", 123456.789, " 0.123457E+06"},
      {"(e13.6)", 1.0e-100, " 0.100000E-99"},
      {"(e13.6)", 1.0e-101, " 0.100000-100"},
      {"(e13.6)", -0.0, "-0.000000E+00"},
      {"(1p,e15.7)", 0.0, "  0.0000000E+00"},
      {"(1p,e12.4)", 9.99995, "  1.0000E+01"},
      {"(-1p,e12.4)", 1.5, "  0.0150E+02"},
      {"(f12.7)", 0.00001, "   0.0000100"},
      {"(f6.2)", -0.001, " -0.00"},
      {"(sp,f6.2)", 1.5, " +1.50"},
      {"(sp,e10.3)", 1.5, "+0.150E+01"},
      {"(g10.3)", 0.0, "  0.00    "},
      {"(g10.3)", 999.6, " 0.100E+04"},
      {"(g12.4e3)", 1.5, "  1.500     "},
      {"(g10.3)", inf, "  Infinity"},
      {"(e13.6)", 1.0e100, " 0.100000+101"},
      {"(e13.6)", 1.0e300, " 0.100000+301"},
      {"(e10.3)", -1.0, "-0.100E+01"},
      {"(e9.3)", -1.0, "-.100E+01"},
      {"(e8.3)", -1.0, "********"},
      {"(e13.5)", 9.999996, "  0.10000E+02"},
      {"(e13.5)", -4.9e-324, " -0.49407-323"},
      {"(e8.3)", -1.0, "********"},
      {"(1p,e15.7)", 1.0, "  1.0000000E+00"},
      {"(1p,e15.7)", -2.5e-3, " -2.5000000E-03"},
      {"(1p,e15.7)", 6.02214076e23, "  6.0221408E+23"},
      {"(1pe12.4)", 2.1e11, "  2.1000E+11"},
      {"(1pe12.4)", 1.0e100, "  1.0000+100"},
      {"(1pe12.4)", -1.23456e-7, " -1.2346E-07"},
      {"(2pe12.4)", 1234.5, "  12.345E+02"},
      {"(e12.4e3)", 1.0e5, " 0.1000E+006"},
      {"(e10.3e1)", 1.0e12, "**********"},
      {"(es12.4)", 0.000123456, "  1.2346E-04"},
      {"(f10.3)", 3.14159, "     3.142"},
      {"(f10.3)", -0.0004, "    -0.000"},
      {"(f5.3)", 0.5, "0.500"},
      {"(f4.3)", 0.5, ".500"},
      {"(f4.3)", 10.5, "****"},
      {"(f6.0)", 3.0, "    3."},
      {"(1p,f8.2)", 1.5, "   15.00"},
      {"(g10.3)", 1.0, "  1.00    "},
      {"(g10.3)", 1234.0, " 0.123E+04"},
      {"(g10.3)", 0.05, " 0.500E-01"},
      {"(e13.6)", inf, "     Infinity"},
      {"(e13.6)", -inf, "    -Infinity"},
      {"(e5.2)", inf, "  Inf"},
      {"(e13.6)", std::nan(""), "          NaN"},
      {"(e2.1)", 1.0, "**"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fortran_write(c.format, c.value), c.expected) << "format " << c.format << " value " << c.value;
  }
}

TEST(FortranFormat, IntegerAndTextDescriptors) {
  EXPECT_EQ(fortran_write("(i10)", 42), "        42");
  EXPECT_EQ(fortran_write("(i10)", -42), "       -42");
  EXPECT_EQ(fortran_write("(i3)", 1234), "***");
  EXPECT_EQ(fortran_write("(i3)", -99), "-99");
  // At least four digits, filled with zeros, in a field of six.
  EXPECT_EQ(fortran_write("(i6.4)", 7), "  0007");
  EXPECT_EQ(fortran_write("(i0)", -17), "-17");
  EXPECT_EQ(fortran_write("(a3,i10)", "abc", 7), "abc         7");
  // A text longer than its field keeps its leftmost characters; a shorter one, as in the next
  // check, is right-justified.
  EXPECT_EQ(fortran_write("(a3,i10)", "abcdef", 7), "abc         7");
  EXPECT_EQ(fortran_write("(a5)", "ab"), "   ab");
  EXPECT_EQ(fortran_write("(a)", "free text"), "free text");
  EXPECT_EQ(fortran_write("('t =',f6.2,2x,l2)", 1.25, true), "t =  1.25   T");
  // The plus sign asked for by sp lasts until ss turns it off.
  EXPECT_EQ(fortran_write("(sp,i4,ss,i4)", 5, 5), "  +5   5");
  // A doubled quote stands for one, and t10 moves to column 10, so five blanks follow the four
  // characters.
  EXPECT_EQ(fortran_write("('it''s',t10,'x')"), "it's     x");
}

TEST(FortranFormat, RecordsAndReversion) {
  std::vector<double> v{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Ten values meet a format for eight, so the format starts again on a new line for the last two.
  const std::string out = korvane::fortran_list("(8e10.3)", v);
  const std::string line1 =
      " 0.100E+01 0.200E+01 0.300E+01 0.400E+01 0.500E+01 0.600E+01 0.700E+01 0.800E+01";
  EXPECT_EQ(out, line1 + "\n 0.900E+01 0.100E+02");
  // Reversion to the last top-level group, scale factor kept.
  EXPECT_EQ(fortran_write("('x',1p,2(e10.2))", 1.0, 2.0, 3.0), "x  1.00E+00  2.00E+00\n  3.00E+00");
  EXPECT_EQ(fortran_write("(i2,/,i2)", 1, 2), " 1\n 2");
  // The colon ends the output once the values run out, so no comma follows the 2.
  EXPECT_EQ(fortran_write("(3(i2,:,','))", 1, 2), " 1, 2");
  // Trailing 5x only moves the position; without later output it writes no blanks.
  EXPECT_EQ(fortran_write("(i3,5x)", 1), "  1");
}

TEST(FortranFormat, MalformedFormatsAreRefused) {
  // The list also holds en12.3, which standard Fortran knows but this writer refuses.
  for (const char* f : {"(i10", "(q5)", "(f10)", "(i)", "('abc)", "(en12.3)"}) {
    EXPECT_THROW(fortran_write(f, 1), std::invalid_argument) << f;
  }
  // A value is left over and no descriptor can take it, so going through the format again would
  // never end.
  EXPECT_THROW(fortran_write("('only text')", 1), std::invalid_argument);
}

}  // namespace

namespace deck_lines {

// What a deck's real field makes of a written number: 0 or a magnitude it
// keeps in single precision.
bool reads_back(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Nothing was converted, as with a field full of asterisks.
  if (end == text.c_str()) return false;
  const double size = std::fabs(v);
  // The limits are the smallest normal and the largest finite single-precision values; anything
  // nonzero below the first counts as lost.
  return size == 0.0 || (size >= 1.1754943508222875e-38 && size <= 3.4028234663852886e38);
}

TEST(DeckLines, RealsReadBackUnderTheFieldRange) {
  // Rounding can carry a value out of range, so the written text decides and not the value alone.
  // Both magnitudes near 3.4028E+38 come out as 0.34E+39, with four digits or nine, while 3.39E+38
  // is kept. Values turned into zero lose their sign, and so does -0.0, unlike in fortran_write.
  const Case cases[] = {
      {"(e10.3)", 8.1e-48, " 0.000E+00"},
      {"(e10.3)", -1.0e-300, " 0.000E+00"},
      {"(e12.4)", 1.1754942e-38, "  0.0000E+00"},  // kept as 0 by the field
      {"(e12.4)", 1.1755e-38, "  0.0000E+00"},     // would round to 0.1175E-37, below the field's least
      {"(e12.4)", 1.2e-38, "  0.1200E-37"},
      {"(e16.8e3)", -2.5e-38, "-0.25000000E-037"},
      {"(e12.4)", 3.4028234e38, "  0.3400E+39"},  // would round to 0.3403E+39, past the field's largest
      {"(e16.9)", -3.40282e38, "-0.340000000E+39"},
      {"(e13.5)", 3.39e38, "  0.33900E+39"},
      {"(es17.9e3)", 1.0e-39, " 0.000000000E+000"},
      {"(f10.6)", 1.0e-40, "  0.000000"},
      {"(e10.3)", -0.0, " 0.000E+00"},
  };
  for (const Case& c : cases) {
    const std::string text = korvane::deck_write(c.format, c.value);
    EXPECT_EQ(text, c.expected) << c.format << " of " << c.value;
    EXPECT_TRUE(reads_back(text)) << text;
  }
  // Every descriptor the writers use, across both ends of the range.
  const char* formats[] = {"(e10.3)", "(e11.3)", "(e11.4)", "(e12.4)", "(e12.5)", "(e13.5)", "(e16.8e3)", "(e16.9)",
                           "(es17.9e3)"};
  const double largest = 3.4028234663852886e38;
  // Steps of 0.1 percent carry m across the lower limit. The same m times 1.0e74 runs from 1e35 to
  // 2e36, which sweeps the values just below the largest one, with both signs.
  for (const char* f : formats)
    for (double m = 1.0e-39; m < 2.0e-38; m *= 1.001)
      for (double v : {m, -m, largest - m * 1.0e74, -(largest - m * 1.0e74)}) {
        const std::string text = korvane::deck_write(f, v);
        ASSERT_TRUE(reads_back(text)) << f << " of " << v << " wrote " << text;
      }
}

TEST(DeckLines, IntegersAndTextsPassUnchanged) {
  EXPECT_EQ(korvane::deck_write("(i10,a2,e10.3)", 12, ", ", 1.5), "        12,  0.150E+01");
  EXPECT_EQ(korvane::deck_write("(4(i10,\",\"),i10)", 1, 2, 3, 4, 5), "         1,         2,         3,         4,         5");
}

// A value the field can not take back stops the run with its line.
TEST(DeckLines, ValueBeyondTheFieldStops) {
  // These have no finite single-precision value. fortran_write would print NaN or Infinity, while
  // deck_write ends the process with code 1.
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -1.0e39};
  for (double v : values)
    EXPECT_EXIT(korvane::deck_write("(i10,e12.4)", 7, v), testing::ExitedWithCode(1), "") << v;
  // An id wider than its field would come out as asterisks.
  EXPECT_EXIT(korvane::deck_write("(i8,3e16.9)", 123456789, 0.0, 0.0, 0.0), testing::ExitedWithCode(1), "");
  // 1234.500000 needs eleven characters in a field of ten. One bad value among six is enough to
  // stop.
  EXPECT_EXIT(korvane::deck_write("(6f10.6)", 1.0, 0.0, 0.0, 0.0, 1234.5, 0.0), testing::ExitedWithCode(1), "");
  // Asterisks of the texts are no overflow.
  EXPECT_EQ(korvane::deck_write("(a19)", "*MERGE_NODE_TO_FACE"), "*MERGE_NODE_TO_FACE");
  // Eight digits fill i8 exactly, which is not yet an overflow.
  EXPECT_EQ(korvane::deck_write("('*NODE',i8)", 99999999), "*NODE99999999");
}

}  // namespace deck_lines
