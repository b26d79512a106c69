// The manual's tables of how much lighter a generated sphere and cylinder
// are than the solids of their radii hold what the program gives: every
// column is run (the mass of part.out against the solid's) and must match
// the table's per cent to its last digit.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// The two rows of the first table after `heading` in generators.md: the
// counts and the per cents.
struct Table {
  std::vector<int> counts;
  std::vector<double> percent;
};
Table manual_table(const std::string& heading) {
  const std::string text = read_file_text(std::string(KORVANE_SOURCE_DIR) + "/docs/keywords/generators.md");
  Table t;
  size_t at = text.find(heading);
  EXPECT_NE(at, std::string::npos) << heading;
  if (at == std::string::npos) return t;
  at = text.find("\n  | N", at);
  std::istringstream in(text.substr(at + 1));
  std::string head, rule, values;
  std::getline(in, head), std::getline(in, rule), std::getline(in, values);
  auto cells = [](const std::string& line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    for (std::string cell; std::getline(s, cell, '|');)
      if (cell.find_first_not_of(' ') != std::string::npos) out.push_back(cell);
    return out;
  };
  const auto h = cells(head), v = cells(values);
  for (size_t k = 1; k < h.size() && k < v.size(); ++k) {
    t.counts.push_back(std::stoi(h[k]));
    t.percent.push_back(std::stod(v[k]));
  }
  return t;
}

class GeneratedMassRun : public DeckRunTest {};

TEST_F(GeneratedMassRun, TheManualsDeficitsAreThoseOfTheGeneratedBodies) {
  const double rho = 1000.0, R = 0.1, L = 0.2;
  struct Body {
    const char* heading;
    double solid;
    std::string (*deck)(int);
  } bodies[] = {
      {"## *COMPONENT_SPHERE", 4.0 / 3.0 * M_PI * R * R * R * rho,
       [](int n) {
         return "*COMPONENT_SPHERE\n\"ball\"\n1, 1, " + std::to_string(n) + ", 0, 0, 0\n0.0, 0.0, 0.0, 0.1, 0.0\n";
       }},
      {"## *COMPONENT_CYLINDER", M_PI * R * R * L * rho,
       [](int n) {
         return "*COMPONENT_CYLINDER\n\"rod\"\n1, 1, 4, " + std::to_string(n) + ", 0, 0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.2, 0.1, 0.0\n";
       }},
  };
  for (const Body& b : bodies) {
    const Table t = manual_table(b.heading);
    ASSERT_GE(t.counts.size(), 5u) << b.heading;
    for (size_t k = 0; k < t.counts.size(); ++k) {
      SCOPED_TRACE(std::string(b.heading) + ", count " + std::to_string(t.counts[k]));
      const RunResult r = run_deck(kRoutes[0], "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n" + b.deck(t.counts[k]) +
                                                   "*MAT_ELASTIC\n1, 1000.0, 1.0e9, 0.3\n*PART\n1, 1\n*END\n");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto rows = text_series_rows(out_file("part.out"));
      ASSERT_FALSE(rows.empty());
      const double deficit = 100.0 * (1.0 - rows.front()[3] / b.solid);
      // The table gives one decimal.
      EXPECT_NEAR(deficit, t.percent[k], 0.05 + 1e-9) << "measured " << deficit << " %";
    }
  }
}

}  // namespace
