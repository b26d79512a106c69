// End-to-end: *BOLT_FAILURE decks through the binary on both deck routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// The bar of ten hexahedra along z fixed at its base, its near half (part 1)
// started at 1 m/s; its far half (part 2) is the bolt, found from the table
// point (0.05, 0.05, 0.75), with an energy limit of 5 J.
const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/activate/bolt_bar.k";

std::string edited(std::string text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a != std::string::npos) text.replace(a, from.size(), to);
  return text;
}

// Element ids, part ids, times and codes of eroded_elements.info.
struct Eroded {
  int id = 0, code = 0;
  double time = 0.0;
};
std::vector<Eroded> eroded(const std::string& text) {
  std::vector<Eroded> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    Eroded e;
    int part = 0;
    if (row >> e.id >> part >> e.time >> e.code) out.push_back(e);
  }
  return out;
}

class BoltFailureRun : public DeckRunTest {};

// With a row every step: the absorbed energy is the far half's elastic
// energy of part.out, the damage is that energy over the limit, and the
// bolt fails in the first step that reaches the limit; its elements are
// eroded with code 10 and its later rows keep damage 1 and no force.
TEST_F(BoltFailureRun, ABoltFailsInTheStepItsEnergyReachesTheLimit) {
  const std::string every_step = edited(read_file_text(kDeck), "2.0e-5, 2.0e-5, 0, 0", "2.0e-5, 1.0e-7, 0, 0");
  for (const Route& route : kRoutes) {
    const RunResult r = run_deck(route, every_step);
    ASSERT_EQ(r.status, 0) << route.label << r.out;
    const auto rows = text_series_rows(out_file("bolt_force.out"));
    std::vector<std::vector<double>> part2;
    for (const auto& p : text_series_rows(out_file("part.out")))
      if (p.size() > 9 && p[1] == 2.0) part2.push_back(p);
    ASSERT_GE(rows.size(), 10u);
    ASSERT_EQ(rows.size(), part2.size());
    double failed_at = -1.0, energy_at_failure = 0.0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& b = rows[i];
      ASSERT_EQ(b.size(), 9u);
      EXPECT_EQ(b[1], 7.0);
      EXPECT_EQ(b[2], 0.0) << "no contact, no force";
      EXPECT_EQ(b[3], 0.0);
      if (failed_at < 0.0) {
        EXPECT_NEAR(b[4], part2[i][9], 1e-4 * std::max(b[4], 1e-3)) << route.label << " t=" << b[0];
        if (b[4] < 5.0) {
          EXPECT_NEAR(b[5], b[4] / 5.0, 1e-4) << route.label << " t=" << b[0];
        } else {
          EXPECT_EQ(b[5], 1.0) << route.label << " t=" << b[0];
          failed_at = b[0];
          energy_at_failure = b[4];
        }
      } else {
        EXPECT_EQ(b[5], 1.0);
        EXPECT_EQ(b[4], energy_at_failure) << "the energy of the failing step stays";
      }
      EXPECT_NEAR(b[8], 1.0, 1e-9) << "the bolt axis is the bar's";
    }
    ASSERT_GT(failed_at, 0.0) << route.label << ": the far half never reached 5 J";
    const auto list = eroded(out_file("eroded_elements.info"));
    ASSERT_EQ(list.size(), 5u) << route.label;
    for (const auto& e : list) {
      EXPECT_GE(e.id, 6);
      EXPECT_EQ(e.code, 10);
      EXPECT_NEAR(e.time, failed_at, 1e-9);
    }
    expect_in(out_file("korvane.info"),
              "[ BOLT FAILURE ]\n\n  TITLE                       far half\n  Command ID                  3\n"
              "  Part ID                     2\n  Table ID                    1\n  Number of bolts             1\n");
    expect_in(out_file("bolt_force.out"), "#%far half (7)");
  }
}

// The check runs every step, not at the output times only: with rows far
// apart the bolt fails at the same time.
TEST_F(BoltFailureRun, TheCheckDoesNotWaitForTheOutputTimes) {
  const RunResult fine = run_deck(kRoutes[1], edited(read_file_text(kDeck), "2.0e-5, 2.0e-5, 0, 0", "2.0e-5, 1.0e-7, 0, 0"));
  ASSERT_EQ(fine.status, 0) << fine.out;
  const auto reference = eroded(out_file("eroded_elements.info"));
  ASSERT_EQ(reference.size(), 5u);
  const RunResult coarse = run_deck(kRoutes[1], edited(read_file_text(kDeck), "2.0e-5, 2.0e-5, 0, 0", "2.0e-5, 4.0e-4, 0, 0"));
  ASSERT_EQ(coarse.status, 0) << coarse.out;
  const auto list = eroded(out_file("eroded_elements.info"));
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list.front().time, reference.front().time);
  EXPECT_LT(text_series_rows(out_file("bolt_force.out")).size(), 10u);
}

// The lower of two blocks pressed together through contact is the bolt,
// with normal and shear limits of 4 kN. Its section force is the contact
// force on its top face (contact_force.out), its damage that force over the
// limit, and it fails in the first step whose force reaches 4 kN.
TEST_F(BoltFailureRun, ABoltLoadedThroughContactFailsAtItsForceLimit) {
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/contact/bolt_press.k");
  for (const Route& route : kRoutes) {
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << route.label << r.out;
    const auto rows = text_series_rows(out_file("bolt_force.out"));
    const auto contact = text_series_rows(out_file("contact_force.out"));
    ASSERT_EQ(rows.size(), contact.size()) << route.label;
    const auto list = eroded(out_file("eroded_elements.info"));
    ASSERT_EQ(list.size(), 8u) << route.label << ": the lower block's eight elements";
    const double failed_at = list.front().time;
    double last_force = 0.0;
    size_t checked = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& b = rows[i];
      ASSERT_EQ(contact[i][0], b[0]);
      if (b[0] < failed_at) {
        const double force = -contact[i][4];
        EXPECT_NEAR(b[2], force, 1e-4 * std::max(force, 1.0)) << route.label << " t=" << b[0];
        EXPECT_LT(b[2], 4000.0) << route.label << " t=" << b[0];
        EXPECT_NEAR(b[5], std::hypot(b[2], b[3]) / 4000.0, 1e-4) << route.label << " t=" << b[0];
        last_force = b[2];
        ++checked;
      } else {
        EXPECT_EQ(b[5], 1.0) << route.label << " t=" << b[0];
        if (b[0] > failed_at) {
          EXPECT_EQ(b[2], 0.0) << "a failed bolt carries nothing";
        }
      }
    }
    EXPECT_GT(checked, 100u);
    EXPECT_GT(last_force, 3900.0) << route.label << ": the force just before the failure";
    for (const auto& e : list) {
      EXPECT_EQ(e.code, 10);
      EXPECT_EQ(e.time, failed_at);
    }
  }
}

TEST_F(BoltFailureRun, ABadCommandStopsAtItsField) {
  struct Case {
    const char* from;
    const char* to;
    const char* where;
    const char* message;
  } cases[] = {
      {"2, 1, 0.0, 0.0, 5.0", "9, 1, 0.0, 0.0, 5.0", ",1 in file ", " Invalid part ID"},
      {"2, 1, 0.0, 0.0, 5.0", "2, 4, 0.0, 0.0, 5.0", ",2 in file ", " Invalid table ID"},
      {"1, 4, 0\n7, 0.05, 0.05, 0.75", "1, 3, 0\n7, 0.05, 0.05", ",2 in file ",
       " The bolt table needs at least four columns (bolt id, x, y, z); table="},
  };
  const std::string deck = read_file_text(kDeck);
  const std::string head = deck.substr(0, deck.find("*BOLT_FAILURE"));
  const int line = static_cast<int>(std::count(head.begin(), head.end(), '\n')) + 4;
  for (const Route& route : kRoutes)
    for (const auto& c : cases) {
      const RunResult r = run_deck(route, edited(deck, c.from, c.to));
      EXPECT_EQ(r.status, 1) << route.label << c.to << r.out;
      expect_in(r.out, c.message);
      expect_in(r.out, " Error in command *BOLT_FAILURE at line " + std::to_string(line) + c.where);
    }
}

}  // namespace
