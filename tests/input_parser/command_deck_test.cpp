// Decks read by the deck reader into the command model: records and reports.

#include <gtest/gtest.h>

#include <string>

#include "input_parser/command_function.h"
#include "input_parser/command_generic.h"
#include "input_parser/command_set.h"
#include "input_parser/command_table.h"
#include "input_parser/input_parser.h"

namespace input_parser {
namespace {

// Reads complete decks from disk through InputParser and checks both what is printed and what is
// stored. One deck holds faulty lines, and its reports are compared with the captured error output
// as one exact text. The other must read silently, and its records are then fetched by command id
// through find. Output has to be captured around parseFilename, because reports are written while
// the deck is read.
const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/commands/";

// The search ends at the first command with the id, so a match of another class than T gives
// nullptr, just like no match. The pointer refers to an object the parser holds and must not
// outlive it.
template <typename T>
T* find(const InputParser& p, std::int32_t id) {
  for (const auto& c : p.getCommands()) {
    if (c->properties.command_id == id) return dynamic_cast<T*>(c.get());
  }
  return nullptr;
}

TEST(CommandDeck, MalformedLinesAreReportedWithFileLineAndMessage) {
  InputParser parser(WARNINGS, NEVER, 100);
  const std::string deck = kDecks + "malformed.k";
  ::testing::internal::CaptureStderr();
  parser.parseFilename(deck, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Comparing the whole text fixes order, wording and blank lines at once. A position such as 8,1
  // is line and field; reports about a whole line leave the field out. Later reports also show
  // that reading goes on after an error.
  const std::string expected =
      "Error at line 3 in file " + deck + "\nUnsupported command *FOO\n\n" +
      "Warning at line 6 in file " + deck +
      "\nParameter count mismatch for command *TIME: expected 6, received 7.\n\n" +
      "Error at line 8,1 in file " + deck +
      "\nFailed to compile expression: 2.5x in command *BETA\n\n" +
      "Error at line 12,1 in file " + deck +
      "\nInteger value is out of range in command *ACTIVATE_ELEMENTS\n\n" +
      "Error at line 14,1 in file " + deck +
      "\nInvalid entity type (11): 'XYZ' names no entity kind in command *INITIAL_VELOCITY\n\n" +
      "Error at line 21,1 in file " + deck +
      "\nInvalid type in command *OBJECT, expected parameter\n\n" +
      "Warning at line 33 in file " + deck + "\nMultiple defined command id (5) for *MAT_JC\n\n" +
      "Warning at line 42,1 in file " + deck +
      "\nA fraction in a field of whole numbers is rounded to the nearest one (16958): field 1 = 1.5 became 2 in command *DEBUG\n\n" +
      "Warning at line 45 in file " + deck +
      "\nParameter count mismatch for command *EOS_GENERIC: expected 4, received 2.\n\n";
  EXPECT_EQ(err, expected);
  EXPECT_EQ(parser.reporter().getErrorCount(), 5);
  EXPECT_EQ(parser.reporter().getWarningCount(), 4);
  auto* mat = find<Generic>(parser, MAT_);
  ASSERT_NE(mat, nullptr);
  EXPECT_EQ(mat->data.size(), 2u) << "the repeated material is still stored";
  auto* time = find<Generic>(parser, TIME);
  ASSERT_NE(time, nullptr);
  ASSERT_EQ(time->data.size(), 1u);
  // The line with seven values is a warning rather than an error, so its record is stored with the
  // six expected ones and the surplus is dropped.
  EXPECT_EQ(time->data[0].doubles.size(), 6u);
}

TEST(CommandDeck, WellFormedDeckFillsTheRecords) {
  InputParser parser(WARNINGS, NEVER, 100);
  ::testing::internal::CaptureStderr();
  parser.parseFilename(kDecks + "well_formed.k", {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  // An empty capture means no warnings either, so the deck has to stay free of things like rounded
  // fractions.
  EXPECT_EQ(err, "");

  auto* mat = find<Generic>(parser, MAT_);
  ASSERT_NE(mat, nullptr);
  ASSERT_EQ(mat->data.size(), 1u);
  EXPECT_EQ(mat->data[0].title, "steel");
  EXPECT_EQ(mat->data[0].name, "MAT_METAL");
  EXPECT_DOUBLE_EQ(mat->data[0].doubles.at(0), 7.85e-9);
  EXPECT_EQ(mat->data[0].doubles.at(1), 210000.0);

  auto* part = find<Generic>(parser, PART);
  ASSERT_NE(part, nullptr);
  // One command object collects the records of the whole deck, so five parts appear under a single
  // PART entry.
  ASSERT_EQ(part->data.size(), 5u);
  EXPECT_EQ(part->data[4].ints.at(0), 12);
  EXPECT_EQ(part->data[0].title, "plate");

  auto* set = find<Set>(parser, SET_);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->data().size(), 1u);
  // The set id 3 comes first, followed by the members 1, 2, 3 and 7.
  EXPECT_EQ(set->data()[0].ints, (std::vector<std::int32_t>{3, 1, 2, 3, 7}));

  auto* curve = find<Generic>(parser, CURVE);
  ASSERT_NE(curve, nullptr);
  ASSERT_EQ(curve->data.size(), 1u);
  EXPECT_EQ(curve->data[0].strings, (std::vector<std::string>{"time", "force"}));
  EXPECT_EQ(curve->data[0].doubles.back(), 100.0);

  auto* table = find<Table>(parser, TABLE);
  ASSERT_NE(table, nullptr);
  // The rows are looked up in the parser's evaluator under the name made from table id 2, which
  // proves they were handed on and not just kept in the table command.
  EXPECT_EQ(parser.getEvaluator().getMatrix("table_data_2"),
            (std::vector<std::vector<double>>{{0, 1}, {1, 2}}));

  auto* fn = find<Function>(parser, FUNCTION);
  ASSERT_NE(fn, nullptr);
  ASSERT_EQ(fn->data.size(), 1u);
  EXPECT_EQ(fn->data[0].id, 4);
  EXPECT_EQ(fn->data[0].expression, "2*t");
}

}  // namespace
}  // namespace input_parser
