// End-to-end: the relocation deck of the relaxation of initial penetrations,
// read back by a later run on both routes. The two blocks of relaxation.k
// meet at z = 0, the upper block's bottom written at z = -1.4e-45 (the least
// single-precision number, as an export writes a 0 it kept in single
// precision): the relaxation pushes those nodes out by offsets far below
// what a deck's real field keeps, which the deck writes as 0 (they stopped
// the later run at their field with 15750).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// relaxation.k with the lower block moved down by 10 mm (top at z = 0) and
// the upper one down by 9.98 mm, its bottom nodes (28 to 36) at -1.4e-45.
std::string denormal_deck(const std::string& more) {
  std::istringstream in(read_file_text(std::string(KORVANE_TEST_DECKS) + "/contact/relaxation.k"));
  std::ostringstream out;
  bool nodes = false;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l[0] == '*') nodes = l == "*NODE";
    if (l == "*END") break;
    if (nodes && !l.empty() && l[0] != '*') {
      std::istringstream f(l);
      int id = 0;
      double x = 0, y = 0, z = 0;
      char c = 0;
      f >> id >> c >> x >> c >> y >> c >> z;
      std::ostringstream line;
      line << id << ", " << x << ", " << y << ", ";
      if (id <= 27) line << z - 0.01;
      else if (id <= 36) line << "-1.4e-45";
      else line << z - 0.00998;
      l = line.str();
    }
    out << l << "\n";
  }
  return out.str() + more + "*END\n";
}

// The rows of a relocation deck: node id and offset.
std::vector<std::vector<double>> rows_of(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] == '*') continue;
    std::vector<double> row;
    std::istringstream fields(l);
    for (std::string f; std::getline(fields, f, ',');) row.push_back(std::strtod(f.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

class RelaxationDeck : public DeckRunTest {};

// The deck lists the nine pushed nodes with their offsets written as 0 (and
// nothing a real field refuses); the later run reads it, finds the same
// penetration again and lists the same nodes.
TEST_F(RelaxationDeck, OffsetsBelowTheLeastRealReadBack) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    RunResult r = run_deck(route, denormal_deck(""));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string written = out_file("_node_contact_project_7.k");
    ASSERT_EQ(written.rfind("*RELOCATE_NODE\n", 0), 0u) << written;
    const auto first = rows_of(written);
    ASSERT_EQ(first.size(), 9u) << written;
    for (const auto& row : first) {
      ASSERT_EQ(row.size(), 4u);
      EXPECT_GE(row[0], 28);
      EXPECT_LE(row[0], 36);
      for (int d = 1; d <= 3; ++d) EXPECT_EQ(row[d], 0.0) << "offset " << d << " of node " << row[0];
    }
    std::filesystem::copy_file(dir_ / "out" / "_node_contact_project_7.k", dir_ / "relocated.k",
                               std::filesystem::copy_options::overwrite_existing);
    r = run_deck(route, denormal_deck("*INCLUDE\nrelocated.k\n"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("15750"), std::string::npos) << r.out;
    const auto second = rows_of(out_file("_node_contact_project_7.k"));
    ASSERT_EQ(second.size(), first.size());
    for (size_t k = 0; k < first.size(); ++k) EXPECT_EQ(second[k], first[k]) << "row " << k;
  }
}

}  // namespace
