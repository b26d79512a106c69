// End-to-end: an id given to two commands of a keyword whose ids name one
// definition stops the run at the later command's id line and field with
// message 208 and the id, on both deck routes; the same deck with distinct
// ids runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/deck_run.h"

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/";

class CommandIdsRun : public DeckRunTest {};

std::string with_id(std::string block, int id) {
  const std::string mark = "{id}";
  block.replace(block.find(mark), mark.size(), std::to_string(id));
  return block;
}

TEST_F(CommandIdsRun, AnIdGivenTwiceStopsAtTheLaterCommand) {
  struct Case {
    const char* keyword;
    const char* deck;     // a working deck the two commands join
    const char* prelude;  // what the commands refer to, once
    const char* block;    // one command; {id} is its id
    const char* options;
  };
  const Case cases[] = {
      {"DEFINE_ELEMENT_SET", "thermal/free_expansion.k", "*FUNCTION\n36, 0, 0, 0, 0, 0\n1.0\n",
       "*DEFINE_ELEMENT_SET\n{id}\nP, 1, 36, 0, 0\n", ""},
      {"CFD_GAS", "materials/powder_chamber.k", "", "*CFD_GAS\n{id}\nUSER, 1, 0\n1.2, 1.4, 2.5e5, 0, 0\n", "--gpu 0"},
      {"CONNECTOR_DAMPER", "restart/point_connectors.k", "",
       "*CONNECTOR_DAMPER\n{id}\n1, 2, 10, 0.1, 0.6, 2.0, 0.3, 0.0\n21, 0, 0, 24\n", ""},
      {"CONNECTOR_SPOT_WELD", "restart/spot_weld.k", "",
       "*CONNECTOR_SPOT_WELD\n{id}, 2\nPS, 3, 9, 0.0, 0.0, 0.0, 0.0, 0.0\n"
       "0.05, 0.1, 1.0, 1.0e6, 800.0, 1000.0, 0.8, 1.0\n",
       ""},
      {"COMPONENT_REBAR", "rebar/cage_block.k", "",
       "*COMPONENT_REBAR\n\"cage\"\n{id}, 2, 1, 1, 5, 0\n0.05, 0.05, 0.0, 0.15, 0.15, 1.0, 0.1, 0\n", ""},
      {"BOLT_FAILURE", "activate/bolt_bar.k", "", "*BOLT_FAILURE\n\"far half\"\n{id}\n2, 1, 0.0, 0.0, 5.0\n", ""},
      {"CHANGE_PART_ID", "thermal/free_expansion.k", "", "*CHANGE_PART_ID\n{id}\n1, 1, 0, 0\n", ""},
      {"MERGE", "merge/tie_block_spin.k", "", "*MERGE\n{id}\nP, 2, P, 1\n", ""},
      {"PETRIFY", "petrify/tied_blocks.k", "", "*PETRIFY\n\"pair\"\n{id}\nPS, 5, 0.0, 1.0e-4, 0\n", ""},
      {"REMAP", "petrify/tied_blocks.k", "", "*REMAP\n{id}\n2, 1, 1, 0, 0, 0, 0, 0\n", ""},
      {"LOAD_UNDEX", "restart/undex.k", "",
       "*LOAD_UNDEX\n{id}\nP, 1, 0.0, 0.0, 0.0, Z, 10.0\n"
       "1.0, 1600.0, 1.67e9, 1019.0, 0.18, 0.185, 1.3, 1.04e8\n0.8, 2.0, 0.0, 0.0, 0.0\n",
       ""},
      {"LOAD_THERMAL_SURFACE", "thermal/shadowed_flux.k", "",
       "*LOAD_THERMAL_SURFACE\n\"sun\"\n{id}, FS, 4, 7, 1.0, 0.0, 0.0, 0\n5, 1\n", ""},
      {"LOAD_THERMAL_BODY", "thermal/block_heat.k", "", "*LOAD_THERMAL_BODY\n{id}, P, 1, 7, 1.0, 0.0, 0.0, 0\n", ""},
      {"LOAD_THERMAL_RADIATION", "thermal/hot_cube_radiation.k", "",
       "*LOAD_THERMAL_RADIATION\n{id}\nALL, 0, 0.0, 0.0, 0.0\n", ""},
      {"PROP_THERMAL", "thermal/free_expansion.k", "", "*PROP_THERMAL\n{id}, 1.0e-5, 500.0, 0, 0.9, 300.0, 0\n", ""},
  };
  for (const Case& c : cases) {
    const std::string base = read_file_text(kDecks + c.deck);
    const size_t end = base.rfind("*END");
    ASSERT_NE(end, std::string::npos) << c.deck;
    auto deck = [&](int first, int second) {
      return base.substr(0, end) + c.prelude + with_id(c.block, first) + with_id(c.block, second) + base.substr(end);
    };
    // The later command's id line: its place in the deck and in the command.
    const std::string head = base.substr(0, end) + c.prelude + with_id(c.block, 21);
    const std::string block = c.block;
    const auto line = std::count(head.begin(), head.end(), '\n') +
                      std::count(block.begin(), block.begin() + static_cast<long>(block.find("{id}")), '\n') + 1;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.keyword) + ", " + route.label);
      const RunResult twice = run_deck(route, deck(21, 21), "", c.options);
      EXPECT_EQ(twice.status, 1) << twice.out;
      expect_in(twice.out, " Error in command *" + std::string(c.keyword) + " at line " + std::to_string(line) +
                               ",1 in file deck.k\n Multiply defined command ID (21)");
      const RunResult distinct = run_deck(route, deck(21, 22), "", c.options);
      EXPECT_EQ(distinct.status, 0) << distinct.out;
    }
  }
}

}  // namespace
