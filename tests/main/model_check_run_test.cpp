// The model check of the decks (m=1) on both deck routes: it sets the model
// up as the run does, so that it refuses every deck the run's set-up
// refuses, with the same report at the same line and field, and says
// "Success" only for a deck that sets up.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/deck_run.h"

namespace {

// A unit hexahedron of steel; the density is on line 17, the part on 19.
const char* const kModel = kUnitSteelHex;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The head line of the first error report of a run ("" when none).
std::string first_error(const std::string& text) {
  const size_t at = text.find(" Error in command");
  return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

class ModelCheck : public DeckRunTest {};

// Set-up errors of several kinds (material values, functions and curves
// that do not exist, parts, node sets and nodes that do not exist, a time
// step factor below 0, an id given twice): the model check stops with the
// run's own first report (the deck reader's check said "Success: no
// warnings or errors." and ended with status 0 for every one of them).
TEST_F(ModelCheck, RefusesWhatTheRunsSetUpRefuses) {
  const std::string model(kModel);
  const struct {
    const char* what;
    std::string deck;
    const char* head;
  } cases[] = {
      {"a negative density", replaced(model, "7800.0", "-7800.0"), "*MAT_ELASTIC at line 17,2 "},
      {"a Poisson's ratio above 0.5", replaced(model, "210.0e9, 0.3", "210.0e9, 0.6"), "*MAT_ELASTIC at line 17,4 "},
      {"a termination function that does not exist", replaced(model, "*TIME\n1.0e-5", "*TIME\nfcn(77)"),
       "*TIME at line 4,1 "},
      {"a negative time step scale factor", replaced(model, "*TIME\n1.0e-5", "*TIME\n1.0e-5, -0.5"), "*TIME at line 4,2 "},
      {"a part of a material that does not exist", replaced(model, "*PART\n1, 1", "*PART\n1, 9"), "*PART at line 19,2 "},
      {"an initial velocity of a part that does not exist", model + "*INITIAL_VELOCITY\nP, 9, 1.0, 0.0, 0.0\n",
       "*INITIAL_VELOCITY at line 21,2 "},
      {"a load on a node set that does not exist",
       model + "*CURVE\n5\n0, 1\n1, 1\n*LOAD_FORCE\nNS, 99, 5, 1.0, 0.0, 0.0\n", "*LOAD_FORCE at line 25,4 "},
      {"a prescribed motion of a curve that does not exist",
       model + "*BC_MOTION\n1\nN, 1, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 77, 1.0, 0\n", "*BC_MOTION at line 23,3 "},
      {"gravity on a part that does not exist", model + "*LOAD_GRAVITY\nP, 9, 0, 0, -9.81\n",
       "*LOAD_GRAVITY at line 21,1 "},
      {"a node series of a node that does not exist", model + "*OUTPUT_NODE\nN, 99\n", "*OUTPUT_NODE at line 21,2 "},
      {"two ties of one id", model + "*MERGE\n\"a\"\n5\nP, 1, P, 1\n*MERGE\n\"b\"\n5\nP, 1, P, 1\n", "*MERGE at line 26,1 "},
  };
  for (const auto& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.what) + ", " + route.label);
      const RunResult run = run_deck(route, c.deck + "*END\n");
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      const std::string head = first_error(run.out);
      expect_in(head, std::string(" Error in command ") + c.head);
      const RunResult check = run_deck(route, c.deck + "*END\n", "", "m=1");
      EXPECT_NE(check.status, 0) << check.out << check.err;
      EXPECT_EQ(first_error(check.out), head) << check.out;
      EXPECT_EQ((check.out + check.err).find("Success"), std::string::npos) << check.out;
    }
}

// A deck that sets up passes the check with the one line that says so and
// writes no result frame; a value no model reads is counted as a warning.
TEST_F(ModelCheck, SaysSuccessOnlyForADeckThatSetsUp) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult sound = run_deck(route, std::string(kModel) + "*END\n", "", "m=1");
    EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
    expect_in(sound.out, "Success: no warnings or errors.\n");
    EXPECT_EQ(out_file("korvane_0000.zel"), "") << "a frame of the check";
    const RunResult warned = run_deck(route, std::string(kModel) + "*SPEED\n1\n*END\n", "", "m=1");
    EXPECT_EQ(warned.status, 0) << warned.out << warned.err;
    expect_in(warned.out, "Warnings: 1\n");
    EXPECT_EQ(warned.out.find("Success"), std::string::npos) << warned.out;
  }
}

}  // namespace
