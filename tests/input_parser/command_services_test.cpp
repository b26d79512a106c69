// The command model on the deck reader's own evaluator, reporter and managers.

#include <gtest/gtest.h>

#include <cmath>

#include "command_test_support.h"
#include "input_parser/command_factory.h"
#include "input_parser/command_generic.h"
#include "input_parser/command_table.h"

namespace input_parser {
namespace {

using testing::RealServicesTest;

TEST_F(RealServicesTest, FieldsEvaluateExpressionsAndReferences) {
  IncludeTransform ctx;
  ctx.gid_offset = 100;
  auto cmd = make<Generic>("INITIAL_VELOCITY", ctx);
  cmd->addLine("P, 2*3, 1 + 0.5, fcn( 3 + 4 ), 2^3");
  cmd->addLine("");
  ASSERT_EQ(cmd->parse(), (ParseResult{OK, ""}));
  const GenericData& d = cmd->data.at(0);
  EXPECT_EQ(d.ints.at(1), 6);
  EXPECT_EQ(d.doubles.at(0), 1.5);
  // The expression inside fcn() is evaluated first and then shifted by the include's id offset: 3
  // + 4 = 7, and 7 + 100 = 107.
  EXPECT_EQ(d.function_refs.at(1), 107);
  EXPECT_EQ(d.doubles.at(2), 8.0);
}

TEST_F(RealServicesTest, CompileFailuresNameTheCommand) {
  auto cmd = make<Generic>("BETA");
  cmd->addLine("1 +* 2");
  ParseResult r = cmd->parse();
  EXPECT_EQ(r.first, ERROR);
  EXPECT_EQ(r.second.rfind("Failed to compile expression: ", 0), 0u) << r.second;
  // The suffix is 17 characters long. As long as the message carries the 30-character prefix
  // checked above, the subtraction cannot wrap below zero, which would make substr throw.
  EXPECT_EQ(r.second.substr(r.second.size() - 17), " in command *BETA") << r.second;
  double v = 1.0;
  EXPECT_EQ(cmd->stringToNumber("", v), (ParseResult{ERROR, "Empty expression"}));
}

TEST_F(RealServicesTest, TablesReachTheEvaluator) {
  auto table = make<Table>("TABLE");
  for (const char* l : {"4, 2", "1, 2", "3, 4"}) table->addLine(l);
  ASSERT_EQ(table->parse().first, OK);
  ASSERT_TRUE(ev.hasMatrix("table_data_4"));
  EXPECT_EQ(ev.getMatrix("table_data_4"), (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
}

TEST_F(RealServicesTest, RandomSeedAndParameters) {
  auto seed = make<Generic>("RANDOM_NUMBER_GENERATOR_SEED");
  seed->addLine("42");
  ASSERT_EQ(seed->parse().first, OK);
  double a = ev.randomUnitInterval();
  // Reseeding with 42 restarts the sequence, so this draw can equal a only if parse had seeded the
  // evaluator with 42 and nothing had drawn a number in between.
  ev.setRandomSeed(42);
  EXPECT_EQ(ev.randomUnitInterval(), a) << "the deck seed reached the evaluator";

  std::string name;
  double value = 0.0;
  std::unordered_map<std::string, double> lookup{{"t", 3.0}};
  ASSERT_EQ(seed->processParameter("u = %t * 2", name, value, lookup), (ParseResult{OK, ""}));
  EXPECT_EQ(name, "u");
  EXPECT_DOUBLE_EQ(value, 6.0);
}

TEST_F(RealServicesTest, WarningsAreLoggedThroughTheReporter) {
  auto mat = make<Generic>("MAT_METAL", {}, {}, "/run/deck.k", 7);
  for (int k = 0; k < 2; ++k) {
    mat->addLine("5");
    for (int j = 0; j < 7; ++j) mat->addLine("");
  }
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(mat->parse().first, OK);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Warning at line 16 in file /run/deck.k\n"
                 "Multiple defined command id (5) for *MAT_METAL\n\n");
  EXPECT_EQ(rep.getWarningCount(), 1);
}

TEST_F(RealServicesTest, FactoryReadsUnitsAndSecretScopes) {
  CommandList list;
  CommandFactory factory(list, ev, rep, cm, sm);
  CommandVector commands;
  // The unit system and the secret scope are set before createCommand because the new command
  // takes both from the managers' current state.
  ASSERT_EQ(cm.handleConvertFrom("MMTONS").first, OK);
  ASSERT_EQ(sm.handleBeginSecret().first, OK);
  ASSERT_EQ(factory.createCommand("*TIME", "deck.k", 1, deck_units, {}, commands).first, OK);
  const Command& c = *commands.back();
  EXPECT_EQ(c.unit_system, "MMTONS");
  EXPECT_EQ(c.secret, 1);
  EXPECT_DOUBLE_EQ(c.include_transform.length_scale, 0.001);
}

}  // namespace
}  // namespace input_parser

namespace input_parser {
namespace {

// Garbage lines never crash a command: every keyword of the catalogue, every command class.
TEST_F(RealServicesTest, HostileLinesAreReportedNotCrashed) {
  const char* pieces[] = {"\"", ",", "[", "]", "(", ")", "fcn(", "crv(1)", "..", "1..3",
                          "9999999999", "-1", "2.5", "nan", "inf", "=", "%x", "p", "PS", " ",
                          "0x1p3", "1e400", "abc", "*", "~", "\t", "[1..2000000000]"};
  // A fixed start value makes the lines the same on each run. The state runs on from one command
  // to the next, so a keyword added to the catalogue shifts the lines that later commands get.
  std::uint32_t state = 12345;
  auto next = [&]() {
    state = state * 1664525u + 1013904223u;
    // The product wraps modulo 2^32, where the lowest bits repeat after short periods; dropping
    // eight of them keeps the draws from following a simple pattern.
    return state >> 8;
  };
  CommandList list;
  CommandFactory factory(list, ev, rep, cm, sm);
  CommandVector commands;
  int parsed = 0;
  for (int id = 0; id < numCommands; ++id) {
    std::string name = commandIdToString(id);
    // A catalogue name ending in an underscore stands for a family of keywords, so a full member
    // name is used instead. at() throws if a new family has no entry in the map.
    if (name.back() == '_') {
      static const std::map<std::string, std::string> member = {
          {"ELEMENT_", "ELEMENT_SOLID"}, {"EOS_", "EOS_GENERIC"}, {"MAT_", "MAT_METAL"},
          {"MERGE_FAILURE_", "MERGE_FAILURE_BOLT"}, {"PROP_DAMAGE_", "PROP_DAMAGE_CL"},
          {"SET_", "SET_PART"}};
      name = member.at(name);
    }
    ::testing::internal::CaptureStderr();
    ParseResult created = factory.createCommand("*" + name, "deck.k", 1, deck_units, {}, commands);
    ::testing::internal::GetCapturedStderr();
    if (created.first != OK) continue;  // classes of other owners are not registered here
    Command& cmd = *commands.back();
    for (int l = 0; l < 12; ++l) {
      std::string text;
      int n = static_cast<int>(next() % 12);
      for (int k = 0; k < n; ++k) text += pieces[next() % std::size(pieces)];
      cmd.addLine(text);
    }
    ::testing::internal::CaptureStderr();
    ParseResult r = cmd.parse();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.first == OK || r.first == WARNING || r.first == ERROR) << name;
    EXPECT_TRUE(r.first == OK || !r.second.empty()) << name;
    // The lines are consumed whatever the outcome, failure included.
    EXPECT_EQ(cmd.getNumLines(), 0) << name;
    ++parsed;
  }
  // Skipped keywords would let the loop pass without testing anything; this floor demands that
  // more than 190 commands were created and parsed.
  EXPECT_GT(parsed, 190);
}

}  // namespace
}  // namespace input_parser
