// Command factory: keyword lines to shared command objects, include contexts.

#include <gtest/gtest.h>

#include "command_test_support.h"
#include "input_parser/command_factory.h"
#include "input_parser/command_generic.h"
#include "input_parser/command_object.h"
#include "input_parser/command_set.h"

namespace input_parser {
namespace {

// Checks how the factory turns keyword lines into command objects and what context it gives them.
// The fixture's create passes a line and the shared command vector to createCommand, which either
// adds an object or reuses one with the same command id and moves it to the end. Marker and
// makeMarker stand in for command classes that are registered from outside. Include contexts are
// pushed and popped around create calls, and their offsets, transform and mirror flag show up in
// the include_transform of the newest command.
struct Marker : Command {
  using Command::Command;
};

// Has the signature the factory expects of a creator, so it can be registered for a command class.
// The new object is handed over through the returned pointer.
CommandPtr makeMarker(const std::string& name, ExpressionEvaluator& ev, ErrorReporter& rep,
                      const std::string& file, std::int32_t line, const IncludeTransform& ctx,
                      const CommandProperties& props, const UnitDisplayInfo& info) {
  return std::make_unique<Marker>(name, ev, rep, file, line, ctx, props, info);
}

class FactoryTest : public testing::CommandTest {
 protected:
  ParseResult create(const std::string& line, IncludeTransform context = {},
                     std::int32_t line_number = 1) {
    return factory.createCommand(line, "deck.k", line_number, units(), context, commands);
  }
  // Has to be declared before the factory, because members are initialised in order of declaration
  // and the factory is built from it.
  CommandList list;
  CommandFactory factory{list, evaluator(), reporter(), conversions(), scopes()};
  CommandVector commands;
};

TEST_F(FactoryTest, KeywordsAreCaseFoldedAndShareOneObject) {
  ASSERT_EQ(create("  *mat_metal  "), (ParseResult{OK, ""}));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]->name, "MAT_METAL");
  EXPECT_NE(dynamic_cast<Generic*>(commands[0].get()), nullptr);
  Command* first = commands[0].get();
  // MAT_JC falls under the same command id as MAT_METAL, so no second object appears. The shared
  // one takes over the name and line of the latest occurrence.
  ASSERT_EQ(create("*MAT_JC", {}, 30).first, OK);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].get(), first);
  EXPECT_EQ(first->name, "MAT_JC");
  EXPECT_EQ(first->line, 30);
}

TEST_F(FactoryTest, LatestOccurrenceMovesToTheEnd) {
  create("*TIME");
  create("*BETA");
  // The raw pointer is taken before the reorder. It still matches afterwards because moving the
  // owning pointer within the vector leaves the object where it is.
  Command* time = commands[0].get();
  create("*TIME");
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0]->name, "BETA");
  EXPECT_EQ(commands[1].get(), time);
}

TEST_F(FactoryTest, ClassesByCommandId) {
  factory.registerCreator(CommandClass::Include, typeid(Marker), &makeMarker);
  create("*SET_NODE");
  create("*SET_PART");
  create("*OBJECT");
  create("*MAT_OBJECT");
  create("*INCLUDE");
  create("*INCLUDE");
  // Six lines give five objects: the two set keywords share one, OBJECT and MAT_OBJECT have one
  // each, and the two INCLUDE lines have their own.
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_NE(dynamic_cast<Set*>(commands[0].get()), nullptr);
  EXPECT_EQ(commands[0]->name, "SET_PART");
  EXPECT_NE(dynamic_cast<ZelLib*>(commands[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<ZelLib*>(commands[2].get()), nullptr);
  EXPECT_NE(commands[1].get(), commands[2].get()) << "OBJECT and MAT_OBJECT differ in id";
  EXPECT_NE(commands[3].get(), commands[4].get()) << "every INCLUDE gets its own object";
  // The class follows from the id alone. TRANSFORM is handled like an include, while TRANSFORM_END
  // is a plain generic command.
  EXPECT_EQ(commandClassFor(SCRIPT_PYTHON), CommandClass::Generic);
  EXPECT_EQ(commandClassFor(TRANSFORM_END), CommandClass::Generic);
  EXPECT_EQ(commandClassFor(TRANSFORM), CommandClass::Include);
  EXPECT_EQ(commandClassFor(ELEMENT_), CommandClass::Element);
}


TEST_F(FactoryTest, RegisteredClassesAreBuiltAndMatched) {
  EXPECT_EQ(create("*NODE"), (ParseResult{ERROR, "Unsupported command *NODE"}))
      << "a class missing from the build is refused";
  EXPECT_TRUE(commands.empty());
  // Registration works on a factory already in use: the keyword refused above is now accepted, and
  // the second *NODE reuses the Marker built by the first.
  factory.registerCreator(CommandClass::Node, typeid(Marker), &makeMarker);
  create("*NODE");
  create("*NODE");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_NE(dynamic_cast<Marker*>(commands[0].get()), nullptr);
}

TEST_F(FactoryTest, UnknownKeywordChangesNothing) {
  create("*TIME");
  EXPECT_EQ(create("*foo"), (ParseResult{ERROR, "Unsupported command *FOO"}));
  // A lone asterisk is an unknown keyword with an empty name, and the command created earlier
  // stays in place.
  EXPECT_EQ(create("*"), (ParseResult{ERROR, "Unsupported command *"}));
  EXPECT_EQ(commands.size(), 1u);
}

TEST_F(FactoryTest, NestedContextsSumOffsetsAndUseTheInnermostTransform) {
  auto outer = make("INCLUDE");
  outer->new_transform_data.nid_offset = 200;
  outer->new_transform_data.transform.setTranslation(1, 0, 0);
  auto inner = make("INCLUDE");
  inner->new_transform_data.nid_offset = 1000;
  inner->new_transform_data.gid_offset = 5;
  inner->new_transform_data.transform.setTranslation(2, 0, 0);

  // The offset in the context argument is deliberately absurd. With no context open the command
  // must get 0, which shows that offsets come from the factory's own stack and not from the
  // caller.
  IncludeTransform bogus;
  bogus.nid_offset = 999999;
  bogus.scale = {3, 3, 3};
  create("*TIME", bogus);
  EXPECT_EQ(commands.back()->include_transform.nid_offset, 0u);
  EXPECT_EQ(commands.back()->include_transform.transform.getMatrix()[0][3], 0.0);

  factory.pushTransformContext(*outer);
  factory.pushTransformContext(*inner);
  create("*BETA", bogus);
  const IncludeTransform& t = commands.back()->include_transform;
  // Offsets add up over the open contexts, 200 + 1000 = 1200, but translations do not: the result
  // is the inner 2, not 1 + 2 = 3, since an inner transform is expected to contain its parent's
  // already.
  EXPECT_EQ(t.nid_offset, 1200u);
  EXPECT_EQ(t.gid_offset, 5u);
  EXPECT_EQ(t.scale.x, 3.0) << "placement vectors come from the context";
  EXPECT_EQ(t.transform.getMatrix()[0][3], 2.0) << "innermost transform alone";
  EXPECT_EQ(factory.contextDepth(), 2u);
  factory.popTransformContext();
  factory.popTransformContext();
  // One pop more than there were pushes; on an empty stack it does nothing and the depth stays 0.
  factory.popTransformContext();
  EXPECT_EQ(factory.contextDepth(), 0u);
  create("*BETA");
  EXPECT_EQ(commands.back()->include_transform.nid_offset, 0u);
}

TEST_F(FactoryTest, MirrorFlagIsTheParityOfTheOpenContexts) {
  // Sets both the mode flag and the rotation with the same mode, so that flag and transform agree
  // about the mirroring.
  auto mirror = [&]() {
    auto c = make("INCLUDE");
    c->new_transform_data.mode = 1;
    c->new_transform_data.transform.setRotation({1, 0, 0}, {0, 1, 0}, 1);
    return c;
  };
  auto outer = mirror();
  auto plain = make("INCLUDE");
  // The inner transform is composed with its parent's, as the include command does.
  plain->new_transform_data.transform = outer->new_transform_data.transform;
  auto inner = mirror();
  inner->new_transform_data.transform.prependParentTransform(outer->new_transform_data.transform);

  IncludeTransform plain_context;  // the context a non-mirroring include hands on
  factory.pushTransformContext(*outer);
  factory.pushTransformContext(*plain);
  create("*TIME", plain_context);
  // The innermost include has no mode of its own and the passed context says 0, yet the flag is 1,
  // because one of the two open contexts mirrors.
  EXPECT_EQ(commands.back()->include_transform.mode, 1) << "mirrored by the outer include";
  factory.popTransformContext();
  IncludeTransform mirrored_context;
  mirrored_context.mode = 1;
  factory.pushTransformContext(*inner);
  create("*BETA", mirrored_context);
  // Here the passed context says 1 but the flag is 0: two mirroring contexts are open, and an even
  // number leaves the orientation unchanged.
  EXPECT_EQ(commands.back()->include_transform.mode, 0) << "two mirrors cancel";
}

TEST_F(FactoryTest, SecretAndUnitsFollowTheLatestOccurrence) {
  create("*TIME");
  EXPECT_EQ(commands.back()->secret, 0);
  services.secret = true;
  services.current_unit = "MMTONS";
  services.length_scale = 0.001;
  create("*TIME");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands.back()->secret, 1);
  EXPECT_EQ(commands.back()->unit_system, "MMTONS");
  EXPECT_EQ(commands.back()->include_transform.length_scale, 0.001);
  // The reused object must lose the earlier state again. The length scale in services is still
  // 0.001, but with no current unit the command gets 1.0.
  services.secret = false;
  services.current_unit.clear();
  services.conceal = true;
  create("*TIME");
  EXPECT_EQ(commands.back()->secret, 0);
  EXPECT_EQ(commands.back()->conceal, 1);
  EXPECT_EQ(commands.back()->include_transform.length_scale, 1.0);
}

// The reader's loop in small: errors reported with file, line + error line and field.
TEST_F(FactoryTest, MalformedLinesAreReportedWithFileLineAndField) {
  struct Case {
    std::vector<std::string> deck;
    // Reports are compared as result, source, line and field. Field 0 stands for a report about
    // the whole line, as with a wrong number of parameters.
    std::vector<testing::LoggedReport> reports;
  };
  const Case cases[] = {
      {{"*FOO", "1, 2"}, {{{ERROR, "Unsupported command *FOO"}, "deck.k", 1, 0}}},
      {{"*TIME", "1, 2, 3, 4, 5, 6, 7"},
       {{{WARNING, "Parameter count mismatch for command *TIME: expected 6, received 7."},
         "deck.k", 2, 0}}},
      {{"*BETA", "oops"},
       {{{ERROR, "Failed to compile expression: oops in command *BETA"}, "deck.k", 2, 1}}},
      {{"*BETA", "2"}, {}},
      {{"*BETA", "1.5"},
       {{{WARNING, "A fraction in a field of whole numbers is rounded to the nearest one (16958): field 1 = 1.5 became 2 in command *BETA"}, "deck.k", 2, 1}}},
      {{"*EOS_GENERIC", "1, 2"},
       {{{WARNING, "Parameter count mismatch for command *EOS_GENERIC: expected 4, received 2."},
         "deck.k", 2, 0}}},
      {{"*ACTIVATE_ELEMENTS", "\"t\"", "1, P, 3", "2.7e10, 4"},
       {{{ERROR, "Integer value is out of range in command *ACTIVATE_ELEMENTS"}, "deck.k", 4,
         1}}},
      {{"*INITIAL_VELOCITY", "xyz, 1", "0"},
       {{{ERROR, "Invalid entity type (11): 'XYZ' names no entity kind in command *INITIAL_VELOCITY"}, "deck.k", 2, 1}}},
  };
  for (const Case& c : cases) {
    // The fixture lives through the whole table, so the commands and reports of the preceding case
    // are cleared first.
    commands.clear();
    services.reports.clear();
    bool open = false;
    for (std::size_t k = 0; k < c.deck.size(); ++k) {
      const std::string& text = c.deck[k];
      std::int32_t number = static_cast<std::int32_t>(k) + 1;
      if (text[0] == '*') {
        ParseResult r = create(text, {}, number);
        // After a refused keyword its data lines are skipped. Without this flag "1, 2" below *FOO
        // would reach an empty command vector.
        open = r.first == OK;
        if (!open) services.log(reporter(), r, "deck.k", static_cast<std::uint64_t>(number), 0);
      } else if (open) {
        commands.back()->addLine(text);
      }
    }
    // A deck in the table has a single keyword, so one parse after the last line is enough.
    if (open && commands.back()->getNumLines() > 0) {
      Command& cmd = *commands.back();
      ParseResult r = cmd.parse();
      if (r.first != OK) {
        services.log(reporter(), r, cmd.src_file,
                     static_cast<std::uint64_t>(cmd.line + cmd.error_line),
                     static_cast<std::uint64_t>(cmd.error_field));
      }
    }
    // Stops the test on a differing count, since the loop below indexes both lists with the
    // expected size.
    ASSERT_EQ(services.reports.size(), c.reports.size()) << c.deck[0];
    for (std::size_t k = 0; k < c.reports.size(); ++k) {
      EXPECT_EQ(services.reports[k].result, c.reports[k].result) << c.deck[0];
      EXPECT_EQ(services.reports[k].source, c.reports[k].source) << c.deck[0];
      EXPECT_EQ(services.reports[k].line, c.reports[k].line) << c.deck[0];
      EXPECT_EQ(services.reports[k].field, c.reports[k].field) << c.deck[0];
    }
  }
}

}  // namespace
}  // namespace input_parser
