// *REGULARIZE through the binary: the split decision keeps strain and damage
// summaries of the covered elements, which change no result; faulty groups
// stop at the command.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/deck_run.h"

namespace {

const std::string kPlate = std::string(KORVANE_TEST_DECKS) + "/splitting/notched_plate.k";

std::string with(const std::string& deck, const std::string& commands) {
  std::string d = deck;
  d.insert(d.find("*END"), commands);
  return d;
}

}  // namespace

// The notched plate cracking from its notch runs exactly as without the
// command when *REGULARIZE covers its cracking part (two commands, the
// second over every element, later commands winning): every row of
// energy.out the same, the set-up announcing the stage.
TEST_F(DeckRunTest, RegularizeChangesNoResult) {
  const std::string plate = read_file_text(kPlate);
  const std::string covered =
      with(plate, "*REGULARIZE\nP, 2, 0.5, 1.0, 0.0, 0.0, 0.0, 2.0\nALL, 0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0\n");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult plain = run_deck(route, plate);
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    const auto whole = text_series_rows(out_file("energy.out"));
    const RunResult r = run_deck(route, covered);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(r.out, "Regularization");
    EXPECT_EQ(text_series_rows(out_file("energy.out")), whole);
    ASSERT_GE(whole.size(), 10u);
  }
}

// A group the set services cannot name (a face set) stops with the entity
// type message at the command, on both routes; an unknown part stops as
// well.
TEST_F(DeckRunTest, RegularizeRefusesGroupsItCannotName) {
  const std::string plate = read_file_text(kPlate);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult faces = run_deck(route, with(plate, "*REGULARIZE\nFS, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"));
    EXPECT_EQ(faces.status, 1) << faces.out << faces.err;
    expect_in(faces.out, "*REGULARIZE");
    expect_in(faces.out, "Invalid entity type");
    const RunResult part = run_deck(route, with(plate, "*REGULARIZE\nP, 77, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"));
    EXPECT_EQ(part.status, 1) << part.out << part.err;
    expect_in(part.out, "*REGULARIZE");
  }
}
