// *SPECIMEN through the binary on both deck routes: a metal whose yield
// function reads the specimen hardens as the same hardening written out in
// the function does; a second specimen, a divisor of 0 with a curve to
// measure, and a part or curve that does not exist stop at their field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// A metal block struck at 20 m/s on its top layer; its yield stress is the
// function 7 of the plastic strain.
std::string block(const std::string& commands, const std::string& yield) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n*OUTPUT\n1.0e-6, 1.0e-5, 0, 0\n*COMPONENT_BOX\n\"block\"\n"
         "1, 1, 2, 2, 2, 0\n0.0, 0.0, 0.0, 0.01, 0.01, 0.01\n*MAT_METAL\n1, 7850.0, 210.0e9, 0.3\n"
         "7, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n*PART\n\"specimen\"\n1, 1\n*CURVE\n5\n0.0, 3.0e8\n1.0, 1.3e9\n" +
         commands + "*FUNCTION\n7, 0, 0, 0, 0, 0\n" + yield +
         "\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, -20000.0, 0.0, 0.0\n"
         "*OUTPUT_ELEMENT\nE, 1\n*END\n";
}

const char* const kSpecimen = "*SPECIMEN\n1\n1, 5, 0, 0, 3.0e8, 1.0e9, 0.0, 1.0\n0, 0, 0, 0, 0, 0, 0, 0\n";

// element.out rows of the last time.
std::vector<std::vector<double>> last_rows(const std::string& text) {
  const auto rows = text_series_rows(text);
  std::vector<std::vector<double>> out;
  if (rows.empty()) return out;
  for (const auto& row : rows)
    if (row[0] == rows.back()[0]) out.push_back(row);
  return out;
}

class SpecimenRun : public DeckRunTest {};

// The specimen's hardening, 300 MPa rising by 1 GPa per unit of plastic
// strain, is the line the function writes out: the element's stresses and
// strains at the end are those of that function, after the block has
// yielded (a plastic strain of some 0.045).
TEST_F(SpecimenRun, YieldFunctionReadsTheSpecimensHardening) {
  for (const Route& route : kRoutes) {
    const RunResult direct = run_deck(route, block("", "3.0e8 + 1.0e9 * epsp"));
    ASSERT_EQ(direct.status, 0) << route.label << "\n" << direct.out << direct.err;
    const auto want = last_rows(out_file("element.out"));
    const RunResult read = run_deck(route, block(kSpecimen, "specimen(1, epsp)"));
    ASSERT_EQ(read.status, 0) << route.label << "\n" << read.out << read.err;
    const auto got = last_rows(out_file("element.out"));
    ASSERT_FALSE(want.empty()) << route.label;
    ASSERT_EQ(got.size(), want.size()) << route.label;
    double largest = 0.0;
    for (const auto& row : want)
      for (size_t k = 3; k < 9 && k < row.size(); ++k) largest = std::max(largest, std::fabs(row[k]));
    ASSERT_GT(largest, 1.0e8) << route.label << ": the block is loaded";
    ASSERT_GE(want.back().size(), 17u);
    EXPECT_GT(want.back()[16], 0.01) << route.label << ": the block has yielded (plastic strain)";
    for (size_t i = 0; i < want.size(); ++i)
      for (size_t k = 3; k < want[i].size() && k < got[i].size(); ++k)
        EXPECT_NEAR(got[i][k], want[i][k], 1e-6 * largest + 1e-9 * std::fabs(want[i][k]) + 1e-12)
            << route.label << ": row " << i << ", column " << k;
  }
}

// One specimen fills the function's table; a second command would leave it
// to none, a divisor of 0 with a curve to measure gives no slope, and a part
// or a curve that does not exist would be taken as none.
TEST_F(SpecimenRun, FaultyDataStopsAtItsField) {
  struct Bad {
    const char* commands;
    const char* where;  // line and field of the value
    const char* message;
  };
  const std::string second = std::string(kSpecimen) + "*SPECIMEN\n2\n1, 5, 0, 0, 2.0e8, 1.0e9, 0.0, 1.0\n"
                                                      "0, 0, 0, 0, 0, 0, 0, 0\n";
  const Bad cases[] = {
      {second.c_str(), "at line 26,1 ", "A deck takes one *SPECIMEN command only; a second one has the specimen ID (2)"},
      {"*SPECIMEN\n1\n1, 5, 0, 0, 3.0e8, 1.0e9, 1.0, 0.0\n0.02, 0, 0, 0, 0, 0, 0, 0\n", "at line 23,8 ",
       "The specimen's divisor a is 0 while its abscissa scale s is not\n a = 0, s = 1.00000"},
      {"*SPECIMEN\n1\n9, 5, 0, 0, 3.0e8, 1.0e9, 0.0, 1.0\n0, 0, 0, 0, 0, 0, 0, 0\n", "at line 23,1 ", "Invalid part ID (9)"},
      {"*SPECIMEN\n1\n1, 6, 0, 0, 3.0e8, 1.0e9, 0.0, 1.0\n0, 0, 0, 0, 0, 0, 0, 0\n", "at line 23,2 ",
       "Invalid curve/function ID (6)"},
      {"*SPECIMEN\n1\n1, 0, 0, 0, 3.0e8, 1.0e9, 0.0, 1.0\n0, 0, 0, 0, 0, 0, 0, 0\n", "at line 23,2 ",
       "Invalid curve/function ID (0)"},
      {"*SPECIMEN\n1\n1, 5, 17, 0, 3.0e8, 1.0e9, 0.0, 1.0\n0, 0, 0, 0, 0, 0, 0, 0\n", "at line 23,3 ",
       "Invalid curve/function ID (17)"},
      {"*SPECIMEN\n1\n1, 5, 0, 8, 3.0e8, 1.0e9, 0.0, 1.0\n0, 0, 0, 0, 0, 0, 0, 0\n", "at line 23,4 ",
       "Invalid curve/function ID (8)"},
  };
  for (const Route& route : kRoutes)
    for (const Bad& b : cases) {
      const RunResult r = run_deck(route, block(b.commands, "specimen(1, epsp)"));
      EXPECT_EQ(r.status, 1) << route.label << "\n" << r.out;
      expect_in(r.out, std::string("Error in command *SPECIMEN ") + b.where);
      expect_in(r.out, b.message);
      EXPECT_EQ(r.out.find("Time, dt:"), std::string::npos) << route.label << ": no step ran";
    }
}

}  // namespace
