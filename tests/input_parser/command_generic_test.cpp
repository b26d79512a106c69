// Generic command: instances, titles, ids, keyword checks and the hand-over lists.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "command_test_support.h"
#include "input_parser/command_generic.h"
#include "input_parser/keyword_fields.h"

namespace input_parser {
namespace {

using testing::CommandTest;

// Checks how Generic turns raw data lines into stored records, driven from keyword to parse
// result. The fixture builds a command and queues its lines without parsing them; each test then
// calls parse() and reads the returned code and message, the records in data, and the error
// position. Effects outside the command, such as logged reports, seeds and module files, are read
// back from the services object that the base fixture supplies. Parsing uses up the queued lines
// but keeps the records, so some tests refill one command and parse it again.
class GenericTest : public CommandTest {
 protected:
  // Leaves parse() to the caller, so a test can still change the command or set up the services
  // first. The default ctx and info mean no id offsets and no display flags.
  std::unique_ptr<Generic> generic(const std::string& keyword,
                                   const std::vector<std::string>& data_lines,
                                   IncludeTransform ctx = {}, UnitDisplayInfo info = {}) {
    auto cmd = make<Generic>(keyword, ctx, info);
    for (const auto& l : data_lines) cmd->addLine(l);
    return cmd;
  }
};

TEST_F(GenericTest, GroupsLinesIntoInstancesAndCompletesAnOnlyRecord) {
  auto cmd = generic("BOLT_FAILURE", {"\"first\"", "1", "2, 3, 0.5", "\"second\"", "4", "5, 6"});
  ASSERT_EQ(cmd->parse(), (ParseResult{OK, ""}));
  ASSERT_EQ(cmd->data.size(), 2u);
  EXPECT_EQ(cmd->data[0].title, "first");
  EXPECT_EQ(cmd->data[1].title, "second");
  EXPECT_EQ(cmd->data[0].line, 12);  // keyword line 10, instance starts at data line 2
  EXPECT_EQ(cmd->data[1].line, 15);  // after its title
  EXPECT_EQ(cmd->data[0].ints, (std::vector<std::int32_t>{1, 2, 3}));
  // The second line gives one real of the three its structure holds, so the other two are filled
  // with 0.0. function_refs runs parallel to doubles, with 0 where no function was given.
  EXPECT_EQ(cmd->data[0].doubles, (std::vector<double>{0.5, 0.0, 0.0}));
  EXPECT_EQ(cmd->data[0].function_refs, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(cmd->data[1].name, "BOLT_FAILURE");
  EXPECT_EQ(cmd->data[1].command_id, BOLT_FAILURE);
  // A successful parse empties the line buffer, which is what lets the same object take further
  // lines later.
  EXPECT_EQ(cmd->getNumLines(), 0);
  // The only record of an occurrence keeps the defaults of the lines it
  // leaves out.
  auto only = generic("BOLT_FAILURE", {"7"});
  ASSERT_EQ(only->parse(), (ParseResult{OK, ""}));
  ASSERT_EQ(only->data.size(), 1u);
  ASSERT_EQ(only->data[0].rows.size(), 2u);
  EXPECT_EQ(only->data[0].rows[1], (std::vector<FieldValue>{std::int32_t{0}, std::int32_t{0}, 0.0, 0.0, 0.0}));
  // A later record short of its lines (here its title and first line) stops
  // at its first data line.
  auto short_record = generic("BOLT_FAILURE", {"1", "2, 3, 0.5", "\"last\"", "7"});
  const ParseResult r = short_record->parse();
  EXPECT_EQ(r.first, ERROR);
  EXPECT_NE(r.second.find("Incomplete record: the last record of the command has fewer data lines than its records "
                          "take (16990): a record takes 2 data lines"),
            std::string::npos)
      << r.second;
  // error_line counts from 1 over the queued lines, titles included: "7" is the fourth line of
  // this command.
  EXPECT_EQ(short_record->error_line, 4);
}

TEST_F(GenericTest, CurveIsOneRecordOfRepeatedPairs) {
  // The header line has its own structure, and the pair structure then repeats until the lines run
  // out. 1 header and 40 pairs give 41 rows; the reals are 2 from the header plus 40 * 2 = 80. The
  // last pair is 39, 78.
  std::vector<std::string> lines{"3, 1.0, 2.0, x, y"};
  for (int k = 0; k < 40; ++k) lines.push_back(std::to_string(k) + ", " + std::to_string(2 * k));
  auto cmd = generic("CURVE", lines);
  ASSERT_EQ(cmd->parse().first, OK);
  ASSERT_EQ(cmd->data.size(), 1u);
  EXPECT_EQ(cmd->data[0].rows.size(), 41u);
  EXPECT_EQ(cmd->data[0].doubles.size(), 2u + 80u);
  EXPECT_EQ(cmd->data[0].strings, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(cmd->data[0].doubles.back(), 78.0);
}

TEST_F(GenericTest, CountMismatchWarns) {
  // The seventh value is dropped and the first six are stored, so a surplus field costs a warning
  // and not the record.
  auto cmd = generic("TIME", {"1, 2, 3, 4, 5, 6, 7"});
  EXPECT_EQ(cmd->parse(),
            (ParseResult{WARNING,
                         "Parameter count mismatch for command *TIME: expected 6, received 7."}));
  EXPECT_EQ(cmd->error_line, 1);
  ASSERT_EQ(cmd->data.size(), 1u);
  EXPECT_EQ(cmd->data[0].doubles, (std::vector<double>{1, 2, 3, 4, 5, 6}));

  // Too few fields is judged per command: the same three values warn for EOS_GENERIC, which
  // insists on four, and pass silently for EOS_TAIT.
  auto eos = generic("EOS_GENERIC", {"1, 2, 3"});
  EXPECT_EQ(eos->parse(),
            (ParseResult{WARNING,
                         "Parameter count mismatch for command *EOS_GENERIC: expected 4, "
                         "received 3."}));
  auto tait = generic("EOS_TAIT", {"1, 2, 3"});
  EXPECT_EQ(tait->parse(), (ParseResult{OK, ""}));
}

// Reals where an id field would stand are read on the cards that carry reals
// there; an id field still refuses a fraction.
TEST_F(GenericTest, MaterialAndEquationOfStateCardsKeepTheirFieldTypes) {
  for (const char* name : {"MAT_ORTHOTROPIC", "MAT_MULTILAYER_ORTHOTROPIC"}) {
    // The integer that ends the first line is read by no material: it takes
    // only 0, and stays an integer of the record.
    auto refused = generic(name, {"101, 1500.0, 1.0e10, 0.3, 2.0e9, 0.25, 3.0e9, 4", "1, 2, 3, 4, 5, 6, 7, 8"});
    const ParseResult r = refused->parse();
    EXPECT_EQ(r.first, ERROR) << name;
    EXPECT_NE(r.second.find("Field not used by this command; leave it 0 (912): field 8 (unused) = 4"),
              std::string::npos)
        << r.second;
    auto cmd = generic(name, {"101, 1500.0, 1.0e10, 0.3, 2.0e9, 0.25, 3.0e9, 0", "1, 2, 3, 4, 5, 6, 7, 8"});
    ASSERT_EQ(cmd->parse(), (ParseResult{OK, ""})) << name;
    ASSERT_EQ(cmd->data.size(), 1u);
    EXPECT_EQ(cmd->data[0].ints, (std::vector<std::int32_t>{101, 0})) << name;
    // Stops here if the vector is short, because the next check builds a range up to begin() + 7.
    // The count is 6 reals from the first line plus 8 from the second.
    ASSERT_GE(cmd->data[0].doubles.size(), 14u) << name;
    // Reals are flattened in row order, so the seventh entry, 1.0, is already the first field of
    // the second line.
    EXPECT_EQ(std::vector<double>(cmd->data[0].doubles.begin(), cmd->data[0].doubles.begin() + 7),
              (std::vector<double>{1500.0, 1.0e10, 0.3, 2.0e9, 0.25, 3.0e9, 1.0}))
        << name;
  }
  // 2.0e10 is above 2147483647, the largest 32-bit integer, so the field cannot hold it.
  auto metal = generic("MAT_METAL", {"1, 7800, 2e11, 0.3, 2.0e10"});
  EXPECT_EQ(metal->parse().first, ERROR) << "a damage card id beyond the integers";

  // Four data lines make two records, and only the first has a title. In the first, the integers
  // are the leading 1 and the closing 2 of the second line; the other 7 + 7 fields are reals,
  // which gives 14.
  auto eos = generic("EOS_GRUNEISEN", {"\"steel\"", "1, 1.49, 2.17, 0.1, 0.2, 0.3, 0, 0", "0, 0, 0, 0, 0, 0, 0, 2",
                                       "2, 1.5, 2.0", "0, 0, 0, 0, 0, 0, 0, 0"});
  ASSERT_EQ(eos->parse(), (ParseResult{OK, ""}));
  ASSERT_EQ(eos->data.size(), 2u) << "two lines per card";
  EXPECT_EQ(eos->data[0].ints, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(eos->data[0].doubles.size(), 14u);
  EXPECT_EQ(eos->data[0].doubles[4], 0.3);
  EXPECT_EQ(eos->data[1].ints.front(), 2);
}

TEST_F(GenericTest, GpuAdvancedGroupCounts) {
  // The two values lie just outside either end of the accepted range 0 to 7.
  for (const char* bad : {"8", "-1"}) {
    auto cmd = generic("GPU_ADVANCED", {"1", std::string(bad) + ", 0"});
    EXPECT_EQ(cmd->parse(),
              (ParseResult{ERROR, "GPU_ADVANCED group 2 count must be between 0 and 7"}))
        << bad;
    EXPECT_EQ(cmd->getNumLines(), 0) << "lines of a failed parse are dropped";
  }
}

TEST_F(GenericTest, RepeatedIdsAreLoggedAndStillStored) {
  // Blank lines count as data lines: the id line and seven blanks fill one record with defaults.
  auto cmd = generic("MAT_METAL", {"5", "", "", "", "", "", "", ""});
  ASSERT_EQ(cmd->parse().first, OK);
  // Renaming the same object and parsing again adds to data, so the second record meets the id 5
  // stored by the first. The check therefore reaches across the two material keywords.
  cmd->name = "MAT_JC";
  cmd->line = 40;
  for (const char* l : {"\"jc\"", "5", "", "", "", "", "", "", ""}) cmd->addLine(l);
  ASSERT_EQ(cmd->parse().first, OK);
  EXPECT_EQ(cmd->data.size(), 2u);
  ASSERT_EQ(services.reports.size(), 1u);
  EXPECT_EQ(services.reports[0].result,
            (ParseResult{WARNING, "Multiple defined command id (5) for *MAT_JC"}));
  EXPECT_EQ(services.reports[0].source, "deck.k");
  EXPECT_EQ(services.reports[0].line, 42u);
  std::int32_t id = 0;
  char title[8] = {};
  // The index counts from 0, so 1 is the MAT_JC record. The title is written into the caller's
  // buffer and the id through the reference.
  cmd->getCommandInfo(1, title, id);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(std::string(title), "jc");
}

TEST_F(GenericTest, OmittedIdLineGivesMinusOne) {
  // Each record has two lines here, the second one blank. The omitted id line still gets a row of
  // its own, so the data rows start at index 1 whether or not the line was written.
  auto cmd = generic("BC_TELEPORT", {"N, 4, 2, 1.5, 1, 0", "", "N, 5, 2, 1.5, 1, 0", ""});
  ASSERT_EQ(cmd->parse().first, OK);
  ASSERT_EQ(cmd->data.size(), 2u);
  EXPECT_EQ(cmd->data[0].rows[0], std::vector<FieldValue>{std::int32_t{-1}});
  EXPECT_EQ(cmd->data[0].ints.front(), -1);
  EXPECT_EQ(cmd->data[0].rows[1][0], FieldValue{std::string("N")});
  EXPECT_TRUE(services.reports.empty()) << "an id of -1 is never a repeated id";
}

// Every command whose catalogue row has an optional id line, written with a
// numeric id line, a title line, both or neither, stores the same rows; the
// id row holds the id, or -1 without the line. The data lines are made from
// the command's structure lines, one value of each field type.
TEST_F(GenericTest, OptionalIdLineAndTitleOfEveryCommandLeaveTheDataRows) {
  auto value = [](const std::string& type) -> std::string {
    if (type == "entype") return "P";
    if (type == "double") return "2.5";
    if (type == "string") return "Z";
    if (type == "parameter") return "a = 1";
    return "3";
  };
  CommandList catalogue;
  int commands = 0;
  for (std::int32_t id = 0; id < numCommands; ++id) {
    const std::string name = commandIdToString(id);
    if (name.back() == '_') continue;
    const CommandProperties p = catalogue.getProperties(name);
    if (p.optional_id_line != 1) continue;
    ++commands;
    SCOPED_TRACE(name);
    ASSERT_EQ(p.structure.at(0), std::vector<std::string>{"coid"});
    // A positive line_count fixes the length of the record; otherwise the record has one line per
    // structure line.
    const std::size_t lines = p.line_count > 0 ? static_cast<std::size_t>(p.line_count) : p.structure.size();
    std::vector<std::string> data;
    for (std::size_t l = 1; l < lines; ++l) {
      // Lines beyond the last structure line reuse it, so the index is clamped.
      const auto& types = p.structure[std::min(l, p.structure.size() - 1)];
      std::string line;
      for (std::size_t f = 0; f < types.size(); ++f) {
        // A number the field's range allows (the record line of the facts
        // counts the id line as line 1).
        std::string v = value(types[f]);
        const FieldFacts* facts =
            findFieldFacts(name, static_cast<std::int32_t>(l + 1), static_cast<std::int32_t>(f + 1));
        if (facts != nullptr && (types[f] == "int" || types[f] == "double")) {
          const bool integer = types[f] == "int";
          // Takes the first candidate that the range admits, beginning with the usual value for
          // the type. If none is admitted, v keeps its default.
          for (const double candidate : {integer ? 3.0 : 2.5, 1.0, 0.0, 2.0})
            if (fieldValueAllowed(facts, integer, candidate)) {
              // An integer field gets text without a decimal point, such as 3; a real gets text
              // such as 2.500000.
              v = integer ? std::to_string(static_cast<int>(candidate)) : std::to_string(candidate);
              break;
            }
        }
        line += (line.empty() ? "" : ", ") + v;
      }
      data.push_back(line);
    }
    // plain points into the rows of the first form parsed. The forms are held by unique_ptr so
    // that those rows stay alive and in place while the vector grows.
    const std::vector<std::vector<FieldValue>>* plain = nullptr;
    std::vector<std::unique_ptr<Generic>> forms;
    for (const bool title : {false, true}) {
      for (const bool id_line : {false, true}) {
        if (title && !p.has_title) continue;
        SCOPED_TRACE(std::string(title ? "title" : "no title") + (id_line ? ", id line" : ", no id line"));
        std::vector<std::string> text = data;
        // Both insertions go to the front, so the id must go in before the title to end up as
        // title, id, data.
        if (id_line) text.insert(text.begin(), "12");
        if (title) text.insert(text.begin(), "\"t\"");
        forms.push_back(generic(name, text));
        Generic& g = *forms.back();
        ASSERT_EQ(g.parse(), (ParseResult{OK, ""}));
        ASSERT_EQ(g.data.size(), 1u);
        const GenericData& d = g.data[0];
        EXPECT_EQ(d.title, title ? "t" : "");
        ASSERT_EQ(d.rows.size(), lines);
        EXPECT_EQ(d.rows[0], std::vector<FieldValue>{std::int32_t{id_line ? 12 : -1}});
        EXPECT_EQ(d.ints.front(), id_line ? 12 : -1);
        if (plain == nullptr) plain = &d.rows;
        // Starts at 1 because row 0 is meant to differ between the forms: 12 with the id line, -1
        // without.
        for (std::size_t r = 1; r < lines; ++r) EXPECT_EQ(d.rows[r], (*plain)[r]) << "row " << r;
        EXPECT_EQ(d.rows[1].size(), p.structure[1].size());
      }
    }
  }
  // Without this the test would pass without checking anything if no catalogue row had an optional
  // id line.
  EXPECT_GT(commands, 0);
}

TEST_F(GenericTest, FunctionReferencesAndEntityTypes) {
  IncludeTransform ctx;
  ctx.gid_offset = 100;
  ctx.pid_offset = 7;
  // With PS the id is shifted by the gid offset and not the pid offset: 3 + 100 = 103. The
  // function id is shifted too, 12 + 100 = 112.
  auto cmd = generic("INITIAL_VELOCITY", {"PS, 3, fcn(12), 2.0", ""}, ctx);
  ASSERT_EQ(cmd->parse().first, OK);
  const GenericData& d = cmd->data.at(0);
  EXPECT_EQ(d.ints, (std::vector<std::int32_t>{7, 103, 0}));
  EXPECT_EQ(d.function_refs.at(0), 112);
  // A function reference leaves 0.0 in its slot of doubles, so the 2.0 after it keeps index 1 and
  // both lists stay aligned.
  EXPECT_EQ(d.doubles.at(0), 0.0);
  EXPECT_EQ(d.doubles.at(1), 2.0);
  // One text field takes a block of 512 bytes, padded with blanks and not with zeros.
  ASSERT_EQ(d.string_bytes.size(), 512u);
  EXPECT_EQ(std::string(d.string_bytes.begin(), d.string_bytes.begin() + 3), "PS ");
  EXPECT_EQ(d.string_bytes.back(), ' ');
}

TEST_F(GenericTest, TextFieldsTakeExactly512Bytes) {
  auto cmd = generic("OUTPUT_DEBUG", {std::string(600, 'a')});
  ASSERT_EQ(cmd->parse().first, OK);
  auto empty = generic("OUTPUT_USER_COLLECTION", {"", "1", "N, 2, , 3, 4"});
  ASSERT_EQ(empty->parse().first, OK);
  // The byte block is cut at 512, while strings keeps all 600 characters.
  EXPECT_EQ(cmd->data[0].string_bytes, std::vector<char>(512, 'a'));
  EXPECT_EQ(cmd->data[0].strings[0].size(), 600u);
  // "string" fields of the record: line 0 (empty), the entity token, the empty text.
  EXPECT_EQ(empty->data[0].string_bytes.size(), 3u * 512u);
  EXPECT_EQ(std::vector<char>(empty->data[0].string_bytes.begin(),
                              empty->data[0].string_bytes.begin() + 512),
            std::vector<char>(512, ' '));
}

TEST_F(GenericTest, SingleTextFieldNamingAFileIsTakenWhole) {
  auto dir = std::filesystem::current_path() / "korvane_generic_test";  // private per test process
  std::filesystem::create_directories(dir);
  auto file = dir / "a,b.bin";
  // The temporary stream closes at the end of this statement, so the file is on disk before
  // parse() looks for it.
  std::ofstream(file) << "x";
  // Both paths contain a comma, but only the first names an existing file. The second is split as
  // an ordinary line, keeps the part up to "no" and causes the warning.
  auto cmd = generic("INCLUDE_BINARY", {file.string(), (dir / "no,such").string()});
  EXPECT_EQ(cmd->parse().first, WARNING);  // split at its comma: one field too many
  ASSERT_EQ(cmd->data.size(), 2u);
  EXPECT_EQ(cmd->data[0].strings, std::vector<std::string>{file.string()});
  EXPECT_EQ(cmd->data[1].strings, std::vector<std::string>{(dir / "no").string()});
  std::filesystem::remove_all(dir);
}

TEST_F(GenericTest, VaaSpallChecks) {
  struct Case {
    const char* line;
    const char* error;
  };
  // The fields are material id, cone angle, cone height and intensity. A null error means the line
  // must pass; 179.9 against 180 shows that the upper limit of the angle is itself refused.
  const Case cases[] = {
      {"1, 179.9, 2, 0", nullptr},
      {"1, 180, 2, 0", "VAA fragment cone angle must be finite and between 0 and 180 degrees"},
      {"0, 90, 2, 0", "VAA fragment material ID must be positive"},
      {"1, 90, 0, 0", "VAA fragment cone height must be finite and positive"},
      {"1, 90, 1, -1", "VAA fragment intensity must be finite and non-negative"},
  };
  for (const Case& c : cases) {
    auto cmd = generic("VAA_SPALL", {c.line});
    ParseResult r = cmd->parse();
    if (c.error) {
      EXPECT_EQ(r, (ParseResult{ERROR, c.error})) << c.line;
    } else {
      EXPECT_EQ(r, (ParseResult{OK, ""})) << c.line;
    }
  }
  // A repeated id is an error that fails the parse here, unlike the repeated material ids above,
  // which are only logged.
  auto twice = generic("VAA_SPALL", {"1, 90, 2, 0", "1, 90, 2, 0"});
  EXPECT_EQ(twice->parse(), (ParseResult{ERROR, "VAA fragment material IDs must be unique"}));
}

TEST_F(GenericTest, VaaVitalVolumeChecks) {
  struct Case {
    std::vector<std::string> lines;
    const char* error;
  };
  // The quoted title serves as the required name, so leaving it out is an error. In the last case
  // the records differ in name and entity and share only command id 1.
  const Case cases[] = {
      {{"\"crew\"", "1, PS, 3, 0.5"}, nullptr},
      {{"1, PS, 3, 0.5"}, "VAA vital volume requires a non-empty quoted name"},
      {{"\"crew\"", "1, PS, 3, 1.5"},
       "VAA vital volume fragment sensitivity must be finite and between 0 and 1"},
      {{"\"crew\"", "0, PS, 3, 0.5"}, "VAA vital volume command ID must be positive"},
      {{"\"crew\"", "1, N, 3, 0.5"}, "VAA vital volume entity type must be P or PS"},
      {{"\"crew\"", "1, P, 0, 0.5"}, "VAA vital volume entity ID must be positive"},
      {{"\"a\"", "1, P, 1, 0.5", "\"b\"", "1, P, 2, 0.5"},
       "VAA vital volume command IDs must be unique"},
  };
  for (const Case& c : cases) {
    auto cmd = generic("VAA_VITAL_VOLUME", c.lines);
    ParseResult r = cmd->parse();
    if (c.error) {
      EXPECT_EQ(r, (ParseResult{ERROR, c.error})) << c.lines.back();
    } else {
      EXPECT_EQ(r, (ParseResult{OK, ""})) << c.lines.back();
    }
  }
}

TEST_F(GenericTest, ScriptModuleFilesResolveAgainstTheDeck) {
  // The source path sets the base folder, /a/b. Relative names are joined to it, quotes are
  // stripped, and an absolute path is kept as it is.
  auto cmd = make<Generic>("SCRIPT_PYTHON", {}, {}, "/a/b/deck.k");
  for (const char* l : {"lib/mod.py", "\"q/m.py\"", "/abs/x.py"}) cmd->addLine(l);
  ASSERT_EQ(cmd->parse(), (ParseResult{OK, ""}));
  EXPECT_EQ(services.module_files,
            (std::vector<std::string>{"/a/b/lib/mod.py", "/a/b/q/m.py", "/abs/x.py"}));
  // A refusal from the service becomes the parse error, with its message passed on unchanged.
  services.register_result = {false, "Could not find Python module: z"};
  cmd->addLine("z.py");
  EXPECT_EQ(cmd->parse(), (ParseResult{ERROR, "Could not find Python module: z"}));
}

TEST_F(GenericTest, RandomSeedReachesTheEvaluator) {
  auto cmd = generic("RANDOM_NUMBER_GENERATOR_SEED", {"42"});
  ASSERT_EQ(cmd->parse().first, OK);
  EXPECT_EQ(services.seeds, std::vector<std::int32_t>{42});
}

TEST_F(GenericTest, PartIdListsMakeOneInstancePerId) {
  IncludeTransform ctx;
  ctx.pid_offset = 100;
  ctx.mid_offset = 10;
  // The range 10..12 includes both ends, so the list gives five ids, each shifted by 100. The
  // material id 1 becomes 11 in every instance checked, here the last, and the title stays with
  // the first.
  auto cmd = generic("PART", {"\"plate\"", "[1, 4, 10..12], 1"}, ctx);
  ASSERT_EQ(cmd->parse().first, OK);
  ASSERT_EQ(cmd->data.size(), 5u);
  std::vector<std::int32_t> parts;
  for (const auto& d : cmd->data) parts.push_back(d.ints.at(0));
  EXPECT_EQ(parts, (std::vector<std::int32_t>{101, 104, 110, 111, 112}));
  EXPECT_EQ(cmd->data[0].title, "plate");
  EXPECT_EQ(cmd->data[1].title, "");
  EXPECT_EQ(cmd->data[4].ints.at(1), 11);
}

TEST_F(GenericTest, FailedParseDropsItsLines) {
  auto cmd = generic("TIME", {"1, oops"});
  EXPECT_EQ(cmd->parse(),
            (ParseResult{ERROR, "Failed to compile expression: oops in command *TIME"}));
  EXPECT_EQ(cmd->error_line, 1);
  // Fields count from 1, so "oops" is field 2.
  EXPECT_EQ(cmd->error_field, 2);
  EXPECT_EQ(cmd->getNumLines(), 0);
  cmd->addLine("1, 2");
  EXPECT_EQ(cmd->parse().first, OK);
  // One record proves that the failed attempt stored nothing, and that its bad line was not parsed
  // again.
  ASSERT_EQ(cmd->data.size(), 1u);
  EXPECT_EQ(cmd->data[0].doubles[1], 2.0);
}

TEST_F(GenericTest, MissingStructure) {
  // END has no field structure in the catalogue, so a data line under it has nothing to be read
  // against.
  auto cmd = generic("END", {"1"});
  EXPECT_EQ(cmd->parse(), (ParseResult{ERROR, "Missing command structure for *END"}));
}

TEST_F(GenericTest, ListingWithholdsSecretRows) {
  auto open = generic("BETA", {"3"});
  // Only the display info differs from the open command; its last flag is what keeps the row out
  // of the listing.
  auto hidden = generic("BETA", {"4"}, {}, {"", false, true});
  ASSERT_EQ(open->parse().first, OK);
  ASSERT_EQ(hidden->parse().first, OK);
  ::testing::internal::CaptureStdout();
  open->printCommandInfo();
  hidden->printCommandInfo();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("int=3, "), std::string::npos) << out;
  EXPECT_EQ(out.find("int=4"), std::string::npos) << out;
  EXPECT_NE(out.find("Source: deck.k - 11\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace input_parser
