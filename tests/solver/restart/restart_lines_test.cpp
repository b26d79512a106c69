// Line forms of the restart decks and the comma form of their numeric lines.
#include <gtest/gtest.h>

#include <string>

#include "solver/report/fortran_format.h"
#include "solver/restart/restart.h"

namespace {

using korvane::fortran_write;

TEST(RestartLines, ShortAndLongLineForms) {
  struct Case {
    std::string buffer;
    bool long_form;
    std::string written;
  } cases[] = {
      {"*NODE", false, "*NODE"},
      {std::string(80, ' '), false, ""},
      // Leading blanks move behind the text.
      {fortran_write("(i10,3(\",\",i10))", 5, 3, 10, 11), false,
       "5,         3,        10,        11" + std::string(9, ' ')},
      {fortran_write("(i10,a1,i10)", 5, ",", 3), false, "5,         3" + std::string(9, ' ')},
      // Only the first 80 characters of a short line count.
      {std::string(79, 'x') + "yz", false, std::string(79, 'x') + "y"},
      {fortran_write("(i10,3(\",\",e16.8e3))", 7, 1.0, 2.0, 3.0), true,
       "         7, 0.10000000E+001, 0.20000000E+001, 0.30000000E+001"},
  };
  for (const Case& c : cases) {
    const std::string got = c.long_form ? restart::long_line(c.buffer) : restart::short_line(c.buffer);
    EXPECT_EQ(got, c.written) << "buffer '" << c.buffer << "'";
  }
}

TEST(RestartLines, CommaFormOfFixedFields) {
  struct Case {
    std::string line;
    std::string compressed;
  } cases[] = {
      {fortran_write("(i10)", 7), "7"},
      {fortran_write("(a10,i10,a10,i10,2a10,2i10)", "         P", 12, "         P", 13, "       XYZ", "       XYZ", 1, 0),
       "P, 12, P, 13, XYZ, XYZ, 1, 0"},
      {fortran_write("(2i10,3e13.5)", 4, 1, -0.5, 0.0, 2.0), "4, 1, -0.50000E+00, 0.00000E+00, 0.20000E+01"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::string got = restart::compress_restart_line(c.line);
    EXPECT_EQ(got.size(), 160u);
    EXPECT_EQ(restart::long_line(got), c.compressed) << "line '" << c.line << "'";
  }
}

}  // namespace
