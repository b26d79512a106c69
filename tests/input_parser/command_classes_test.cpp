// Set, function, table, script code and object commands.

#include <gtest/gtest.h>

#include <cmath>

#include "command_test_support.h"
#include "input_parser/command_function.h"
#include "input_parser/command_object.h"
#include "input_parser/command_python_code.h"
#include "input_parser/command_set.h"
#include "input_parser/command_table.h"

namespace input_parser {
namespace {

using testing::CommandTest;

// Drives the set, function, table, Python script and object commands one at a time, without the
// deck reader. A test builds a command with make from a keyword and an optional include context,
// feeds it raw lines through addLine, calls parse and compares the result pair and the stored
// records. The fixture's services object answers for the evaluator from its expression map and
// records matrices, module sources and object library calls for later checks, so an expression has
// to be entered there before parse runs. Several tests parse one object repeatedly, which works
// because parse uses up its lines.
class SetTest : public CommandTest {};

TEST_F(SetTest, MembersTakeTheOffsetOfTheirKind) {
  IncludeTransform ctx;
  ctx.nid_offset = 1000;
  ctx.eid_offset = 2000;
  ctx.pid_offset = 3000;
  ctx.gid_offset = 50;
  struct Case {
    const char* keyword;
    std::int32_t member;
  };
  const Case cases[] = {{"SET_NODE", 1001}, {"SET_FACE", 1001}, {"SET_ELEMENT", 2001},
                        {"SET_PART", 3001}, {"SET_GEOMETRY", 51}};
  // The set id takes the general offset whatever the set holds, so 12 + 50 = 62 in each case,
  // while the member offset follows the keyword: 1 becomes 1001 for nodes and faces but 51 for
  // geometry.
  for (const Case& c : cases) {
    auto set = make<Set>(c.keyword, ctx);
    set->addLine("12");
    set->addLine("1");
    ASSERT_EQ(set->parse(), (ParseResult{OK, ""}));
    ASSERT_EQ(set->data().size(), 1u);
    EXPECT_EQ(set->data()[0].set_id, 62) << c.keyword;
    EXPECT_EQ(set->data()[0].members, std::vector<std::int32_t>{c.member}) << c.keyword;
  }
}

TEST_F(SetTest, RangesTitlesAndSkippedFields) {
  IncludeTransform ctx;
  ctx.nid_offset = 1000;
  ctx.gid_offset = 50;
  auto set = make<Set>("SET_NODE", ctx);
  for (const char* l : {"\"corner\"", "12, 8, 9", "1..3, 7", "5..3, 0..4, -2, abc, 2.5",
                        "[12], [3..5]", "\"data\""}) {
    set->addLine(l);
  }
  ASSERT_EQ(set->parse(), (ParseResult{OK, ""}));
  ASSERT_EQ(set->data().size(), 1u);
  const SetData& d = set->data()[0];
  EXPECT_EQ(d.title, "corner");
  EXPECT_EQ(d.set_id, 62);
  // Members stay in input order and repeats are kept: 1003 to 1005 come once from 5..3 and again
  // from [3..5].
  EXPECT_EQ(d.members, (std::vector<std::int32_t>{1001, 1002, 1003, 1007, 1003, 1004, 1005, 1012,
                                                  1003, 1004, 1005}));
  EXPECT_EQ(d.ints.front(), 62);
  // The flat integer record is the set id followed by the members, hence one entry more than the
  // member list.
  EXPECT_EQ(d.ints.size(), d.members.size() + 1);
  EXPECT_EQ(d.command_id, SET_);
  EXPECT_EQ(d.line, 10);
  EXPECT_EQ(set->getNumLines(), 0);
}

TEST_F(SetTest, HugeRangesAreRefusedAndSaveDataTakesFieldValues) {
  auto set = make<Set>("SET_NODE");
  set->addLine("1");
  set->addLine("1..30000000, 40000001..70000000");
  EXPECT_EQ(set->parse(), (ParseResult{ERROR, "Id range is too large in command *SET_NODE"}));
  EXPECT_EQ(set->error_line, 2);
  EXPECT_TRUE(set->data().empty());
  std::string title = "t";
  std::vector<FieldValue> values{std::int32_t{4}, std::int32_t{9}};
  // The id goes in front of the field values, giving 3, 4, 9. The call also empties the caller's
  // title and values, so neither can be reused afterwards without refilling.
  set->saveData(title, 3, values);
  ASSERT_EQ(set->data().size(), 1u);
  EXPECT_EQ(set->data()[0].ints, (std::vector<std::int32_t>{3, 4, 9}));
  EXPECT_EQ(set->data()[0].title, "t");
  EXPECT_TRUE(title.empty());
  EXPECT_TRUE(values.empty());
}

TEST_F(SetTest, LateQuotedLineIsTheTitle) {
  auto set = make<Set>("SET_NODE");
  // With no title before the id, a quoted line after the members still supplies one.
  for (const char* l : {"4", "1", "\"late\""}) set->addLine(l);
  ASSERT_EQ(set->parse().first, OK);
  ASSERT_EQ(set->data().size(), 1u);
  EXPECT_EQ(set->data()[0].title, "late");
}

TEST_F(SetTest, OccurrencesAccumulateAndFailuresDropTheirLines) {
  auto set = make<Set>("SET_PART");
  set->addLine("4");
  ASSERT_EQ(set->parse().first, OK);
  EXPECT_TRUE(set->data().empty()) << "an id without members stores nothing";
  // The failed parse must drop its lines as well. Otherwise "bad id" would still be queued in
  // front of the next occurrence and make that fail too.
  set->addLine("bad id");
  EXPECT_EQ(set->parse(), (ParseResult{ERROR, "Failed to compile expression: bad id"}));
  EXPECT_EQ(set->getNumLines(), 0);
  // One object serves set keywords of different kinds, so the name is changed between occurrences,
  // and the record has to carry the name current at its own parse.
  set->name = "SET_NODE";
  set->addLine("9");
  set->addLine("1..2");
  ASSERT_EQ(set->parse().first, OK);
  ASSERT_EQ(set->data().size(), 1u);
  EXPECT_EQ(set->data()[0].name, "SET_NODE");
  EXPECT_EQ(set->data()[0].members, (std::vector<std::int32_t>{1, 2}));
}

class FunctionTest : public CommandTest {};

TEST_F(FunctionTest, DefinitionsWithRunningValues) {
  // The evaluator behind the fixture knows this expression, while "bad" is left unknown on purpose
  // to show how a field that fails is read.
  services.expressions["2*4"] = 8.0;
  IncludeTransform ctx;
  ctx.gid_offset = 100;
  auto fn = make<Function>("FUNCTION", ctx);
  // A definition is a numeric line followed by an expression line, with an optional title before
  // them. The second numeric line gives just an id, 4 + 100 = 104, and the third computes its id
  // as 8 + 100 = 108.
  for (const char* l : {"\"ramp\"", "3, 0, 1.5, 2.5, 1, 2", "sin(t)", "4", "max(a, b), 7",
                        "2*4, bad", "t"}) {
    fn->addLine(l);
  }
  ASSERT_EQ(fn->parse(), (ParseResult{OK, ""}));
  ASSERT_EQ(fn->data.size(), 3u);
  const FunctionData& a = fn->data[0];
  EXPECT_EQ(a.title, "ramp");
  EXPECT_EQ(a.id, 103);
  EXPECT_EQ(a.derivative, 0);
  EXPECT_EQ(a.value_at_zero, 1.5);
  EXPECT_EQ(a.value_at_time, 2.5);
  EXPECT_EQ(a.type_x, 1);
  EXPECT_EQ(a.type_y, 2);
  EXPECT_EQ(a.expression, "sin(t)");
  // The title is not carried over to the next definition, unlike the numeric fields checked below.
  EXPECT_EQ(fn->data[1].title, "");
  EXPECT_EQ(fn->data[1].id, 104);
  // The field is missing on this definition's line, so the 2.5 of the preceding definition stays
  // in force.
  EXPECT_EQ(fn->data[1].value_at_time, 2.5);
  // The comma inside the parentheses does not split the expression, but the one after them does,
  // so the 7 is cut off.
  EXPECT_EQ(fn->data[1].expression, "max(a, b)");
  EXPECT_EQ(fn->data[2].id, 108);
  EXPECT_EQ(fn->data[2].derivative, 0) << "a field that does not compile reads as 0";
}

TEST_F(FunctionTest, EmptyIdIsReportedAndNotReused) {
  auto fn = make<Function>("FUNCTION");
  for (const char* l : {"5", "t", ", 1", "2*t", "6"}) fn->addLine(l);
  EXPECT_EQ(fn->parse(), (ParseResult{WARNING, "Missing function id in command *FUNCTION"}));
  EXPECT_EQ(fn->error_line, 3);
  ASSERT_EQ(fn->data.size(), 2u) << "a trailing numeric line adds no record";
  EXPECT_EQ(fn->data[0].id, 5);
  EXPECT_EQ(fn->data[1].id, -1);
  EXPECT_EQ(fn->data[1].derivative, 1);
  EXPECT_EQ(fn->getNumLines(), 0);
}

class TableTest : public CommandTest {};

TEST_F(TableTest, RowsBecomeANamedMatrix) {
  // The header texts are entered as expressions here, while the row values below are read without
  // such entries.
  services.expressions["7"] = 7.0;
  services.expressions["3"] = 3.0;
  auto table = make<Table>("TABLE");
  // The header 7, 3 fixes three columns. Longer rows are cut (the 30 goes), shorter ones are
  // filled with 0, and an empty field inside a row becomes NaN, so a gap can be told from a zero.
  for (const char* l : {"\"t\"", "7, 3", "0, 1, 2", "1, 10, 20, 30", "5", "1, , 2", "\"x\""}) {
    table->addLine(l);
  }
  ASSERT_EQ(table->parse(), (ParseResult{OK, ""}));
  ASSERT_EQ(table->data.size(), 1u);
  const TableData& d = table->data[0];
  EXPECT_EQ(d.title, "t");
  EXPECT_EQ(d.id, 7);
  ASSERT_EQ(d.rows.size(), 5u);
  EXPECT_EQ(d.rows[1], (std::vector<double>{1, 10, 20}));
  EXPECT_EQ(d.rows[2], (std::vector<double>{5, 0, 0}));
  EXPECT_TRUE(std::isnan(d.rows[3][1]));
  EXPECT_EQ(d.rows[4], (std::vector<double>{0, 0, 0})) << "a quoted line after the header is data";
  // The matrix name is built from the table id, which is how the evaluator's side finds the rows
  // again.
  ASSERT_EQ(services.matrices.count("table_data_7"), 1u);
  EXPECT_EQ(services.matrices["table_data_7"].size(), 5u);
  ::testing::internal::CaptureStdout();
  table->printCommandInfo();
  std::string out = ::testing::internal::GetCapturedStdout();
  // A find from the back limited to position 0 is a prefix test, so just the start of the listing
  // is compared. Each value is followed by a blank, the last one in a row included.
  EXPECT_EQ(out.rfind("Table ID: 7\nNumber of columns: 3\nNumber of rows: 5\n0 1 2 \n1 10 20 \n", 0),
            0u)
      << out;
}

TEST_F(TableTest, HeaderErrors) {
  services.expressions["1"] = 1.0;
  services.expressions["-2"] = -2.0;
  struct Case {
    std::vector<std::string> lines;
    ParseResult result;
  };
  const Case cases[] = {
      {{"nope, 2", "1"}, {ERROR, "Failed to compile expression: nope"}},
      {{"1, -2", "1"}, {ERROR, "Invalid number of columns in command *TABLE"}},
      {{"\"only title\""}, {ERROR, "Table without rows in command *TABLE"}},
      {{"1"}, {ERROR, "Table without rows in command *TABLE"}},
      {{", 1", "4"}, {OK, ""}},
  };
  // Lines are used up whether the header fails or not, so the line count is 0 in the error cases
  // and in the good one.
  for (const Case& c : cases) {
    auto table = make<Table>("TABLE");
    for (const auto& l : c.lines) table->addLine(l);
    EXPECT_EQ(table->parse(), c.result) << c.lines.front();
    EXPECT_EQ(table->getNumLines(), 0);
  }
  EXPECT_EQ(services.matrices.count("table_data_0"), 1u) << "an empty id field reads as 0";
}

class PythonCodeTest : public CommandTest {};

TEST_F(PythonCodeTest, ModuleNamesResolveAgainstTheDeck) {
  struct Case {
    const char* name;
    const char* file;
    const char* path;
  };
  // Relative names are joined to the deck's directory and then normalised, so sub/../tools/./m.py
  // becomes tools/m.py below /a/b. Absolute names ignore the deck. Quotes come off just as a pair:
  // an unclosed one, or a lone quote character, stays part of the name.
  const Case cases[] = {
      {"\"lib/my mod.py\"", "/a/b/deck.k", "/a/b/lib/my mod.py"},
      {"sub/../tools/./m.py", "/a/b/deck.k", "/a/b/tools/m.py"},
      {"/opt/scripts/m.py", "/a/b/deck.k", "/opt/scripts/m.py"},
      {"\"open.py", "/a/deck.k", "/a/\"open.py"},
      {"\"", "", "\""},
      {"x/./m.py", "", "x/m.py"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PythonCode::modulePath(c.name, c.file), c.path) << c.name;
  }
}

TEST_F(PythonCodeTest, RegistersTheSourceLinesAsTheyAre) {
  auto code = make<PythonCode>("SCRIPT_PYTHON_CODE", {}, {}, "/a/b/deck.k");
  // Blanks and quotes are stripped from the module line, but the source lines must keep their
  // indentation, which has meaning in Python, and the line starting with # is kept too.
  for (const char* l : {"  \"lib/m.py\"  ", "def f(x):", "  # note", "    return x"}) {
    code->addLine(l);
  }
  ASSERT_EQ(code->parse(), (ParseResult{OK, ""}));
  ASSERT_EQ(services.module_codes.size(), 1u);
  EXPECT_EQ(services.module_codes[0].first, "/a/b/lib/m.py");
  EXPECT_EQ(services.module_codes[0].second, "def f(x):\n  # note\n    return x\n");
  EXPECT_EQ(code->getNumLines(), 0);

  // A refused registration turns into an ERROR carrying the message unchanged. The name stands
  // alone here, so the registered source is the empty string.
  services.register_result = {false, "Invalid Python module name: 1x"};
  code->addLine("1x.py");
  EXPECT_EQ(code->parse(), (ParseResult{ERROR, "Invalid Python module name: 1x"}));
  EXPECT_EQ(services.module_codes.back().second, "");
  EXPECT_EQ(code->getNumLines(), 0);
  ::testing::internal::CaptureStdout();
  code->printCommandInfo();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

class ObjectTest : public CommandTest {};

TEST_F(ObjectTest, ObjectCallsTheLibraryWithPlacementAndParameters) {
  services.expressions["2*1.5"] = 3.0;
  services.expressions["(3.000000)"] = 3.0;
  services.object_status = 0;
  // The generated text arrives in two pieces with the break in the middle of a line. They have to
  // be joined before splitting, or "1, 0, 0, 0" would come out as two lines.
  services.object_text = {"*NODE\n1, 0", ", 0, 0\n\n*END"};
  IncludeTransform ctx;
  ctx.length_scale = 1000.0;
  ctx.nid_offset = 500;  // enclosing offsets are summed by the reader, not added here
  auto obj = make<ZelLib>("OBJECT", ctx);
  // The lines are the identity, then scales and id offsets, then a from point and a to point, then
  // the axis vectors, then the parameters. A scale of 0 means the default 1, and %t puts the value
  // of t into the expression as (3.000000).
  for (const char* l : {"\"bolt\", 2, 1", "0, 2, 0, 10, 20", "1, 0, 0, 5, 0, 0",
                        "-1, 0, 0, 0, -1, 0", "t = 2*1.5, wall", "u = %t"}) {
    obj->addLine(l);
  }
  ASSERT_EQ(obj->parse(), (ParseResult{OK, ""}));
  ASSERT_EQ(services.object_calls.size(), 1u);
  const auto& call = services.object_calls[0];
  EXPECT_EQ(call.identifier, "bolt");
  EXPECT_EQ(call.calibration, 2u);
  EXPECT_EQ(call.revision, 1u);
  EXPECT_EQ(call.unit_scale[0], 1000.0);
  EXPECT_EQ(call.n_params, 2u);
  // A parameter travels as a block of 160 characters padded with blanks, its expression replaced
  // by the computed value.
  std::string first = "t = 3.000000, wall";
  first.resize(160, ' ');
  EXPECT_EQ(call.params.substr(0, 160), first);
  EXPECT_EQ(obj->src_file, "bolt");
  EXPECT_EQ(obj->generated_lines, (std::vector<std::string>{"*NODE", "1, 0, 0, 0", "", "*END"}));
  const NewTransformData& d = obj->new_transform_data;
  EXPECT_EQ(d.scale.x, 1.0);
  EXPECT_EQ(d.scale.y, 2.0);
  EXPECT_EQ(d.nid_offset, 10u);
  EXPECT_EQ(d.eid_offset, 20u);
  EXPECT_EQ(d.x_axis.x, -1.0);
  EXPECT_EQ(d.xy_vector.y, -1.0);
  // Scaled and turned half round about from (1,0,0), moved to (5,0,0), metres to millimetres.
  Vec3 p = d.transform.transformPoint({2, 0, 0});
  // Traced for (2,0,0): less the from point it is (1,0,0), the half turn gives (-1,0,0), the to
  // point makes it (4,0,0), and the length scale 1000 gives 4000. For (1,1,0) the y scale of 2 and
  // the turn give y = -2, hence -2000.
  EXPECT_NEAR(p.x, 4000.0, 1e-9);
  EXPECT_NEAR(p.y, 0.0, 1e-9);
  Vec3 q = d.transform.transformPoint({1, 1, 0});
  EXPECT_NEAR(q.x, 5000.0, 1e-9);
  EXPECT_NEAR(q.y, -2000.0, 1e-9);
  EXPECT_EQ(services.python_code,
            (std::vector<std::pair<std::string, std::string>>{{"lib/tools.py", "x = 1\n"}}));
}

TEST_F(ObjectTest, EachOccurrenceStartsFromTheDefaultPlacement) {
  services.object_status = 0;
  auto obj = make<ZelLib>("OBJECT");
  obj->addLine("a");
  obj->addLine("2, 2, 2, 7");
  ASSERT_EQ(obj->parse().first, OK);
  // The second occurrence has no placement line, so the scale of 2 and the node offset of 7 from
  // the first must not leak into it.
  obj->addLine("b");
  ASSERT_EQ(obj->parse().first, OK);
  EXPECT_EQ(obj->new_transform_data.scale.x, 1.0);
  EXPECT_EQ(obj->new_transform_data.nid_offset, 0u);
  EXPECT_EQ(services.object_calls.back().n_params, 0u);
  EXPECT_EQ(services.object_calls.back().identifier, "b");
}

TEST_F(ObjectTest, Failures) {
  struct Case {
    const char* keyword;
    std::vector<std::string> lines;
    ParseResult result;
    std::int32_t status = 4;  // of the object library; 4: no library
  };
  // A quoted first line with a single field counts as a title, and the object is then expected on
  // the next line. With further fields, the quoted text is the identifier itself. Status 4 is
  // reported as a missing library, while other failures quote their status.
  const Case cases[] = {
      {"OBJECT", {"\"bolt\", 2, 1, 9"},
       {WARNING, "Parameter count mismatch for command *OBJECT: expected 3, received 4."}},
      {"OBJECT", {"\"bolt\", 1", "1", "0", "0", "t 5"},
       {ERROR, "Invalid type in command *OBJECT, expected parameter"}},
      {"OBJECT", {"\"\", 1"}, {ERROR, "No object ID found"}},
      {"OBJECT", {"\"title\"", "bolt"}, {ERROR, "Object library not found (368)"}},
      {"OBJECT", {"\"title\"", "bolt"}, {ERROR, "Failed to load object (status 2)"}, 2},
      {"OBJECT", {"\"only a title\""}, {ERROR, "No object ID found"}},
      {"MAT_OBJECT", {"\"steel\", 5"}, {ERROR, "Object library not found (368)"}},
      {"MAT_OBJECT", {"\"steel\", 5"}, {ERROR, "Failed to load material object (status 3)"}, 3},
      {"OBJECT", {"bolt", "1", "0", "0", "t = nope"},
       {ERROR, "Failed to compile expression: nope in command *OBJECT"}},
  };
  for (const Case& c : cases) {
    services.object_status = c.status;
    auto obj = make<ZelLib>(c.keyword);
    for (const auto& l : c.lines) obj->addLine(l);
    EXPECT_EQ(obj->parse(), c.result) << c.lines.back();
    EXPECT_EQ(obj->getNumLines(), 0) << c.lines.back();
  }
  auto odd = make<ZelLib>("OBJECT");
  // The name is replaced after construction to reach the branch for names that are neither OBJECT
  // nor MAT_OBJECT.
  odd->name = "OTHER";
  odd->addLine("x");
  EXPECT_EQ(odd->parse(), (ParseResult{ERROR, "Unsupported ZelLib object command"}));
}

TEST_F(ObjectTest, MaterialObjectsAdvanceTheIdBlockOnSuccessOnly) {
  IncludeTransform ctx;
  ctx.mid_offset = 30;
  auto mat = make<ZelLib>("MAT_OBJECT", ctx);
  mat->addLine("\"steel\", 5, 3, 4");
  // The library is called and fails, so this counts as the first recorded call but leaves the id
  // block at 10000000 for the next attempt.
  EXPECT_EQ(mat->parse().first, ERROR);
  services.object_status = 0;
  services.material_text = "*MAT_METAL\n7\n\nlast";
  mat->addLine("steel, 5");
  mat->addLine("e = 2.5, modulus");
  ASSERT_EQ(mat->parse(), (ParseResult{OK, ""}));
  mat->addLine("steel, 6");
  ASSERT_EQ(mat->parse().first, OK);
  ASSERT_EQ(services.object_calls.size(), 3u);
  EXPECT_EQ(services.object_calls[0].block_base, 10000000);
  EXPECT_EQ(services.object_calls[0].material_id, 35u);
  EXPECT_EQ(services.object_calls[0].calibration, 3u);
  EXPECT_EQ(services.object_calls[1].block_base, 10000000);
  // A success moves the block on by 2000, so the third call starts at 10002000 and the next would
  // start at 10004000.
  EXPECT_EQ(services.object_calls[2].block_base, 10002000);
  EXPECT_EQ(mat->material_block_base, 10004000);
  EXPECT_EQ(services.object_calls[1].params.substr(0, 26), "e = 2.500000, modulus     ");
  // Two objects have succeeded by now, yet the list holds the text of one: an occurrence replaces
  // the earlier lines.
  EXPECT_EQ(mat->generated_lines,
            (std::vector<std::string>{"*MAT_METAL", "7", "", "last"}));
}

TEST_F(ObjectTest, MaterialTextIsBoundedAndSecretStaysSecret) {
  services.object_status = 0;
  services.material_text = "*MAT_METAL\n1\n";
  services.material_secret = 1;
  services.material_length_override = 2000000000;  // a library reporting too much
  auto mat = make<ZelLib>("MAT_OBJECT");
  mat->addLine("steel, 5");
  ASSERT_EQ(mat->parse().first, OK);
  // The reported length far exceeds the text, so reading has to stop at a bound of its own. The
  // exact line count is left open, and just the secret markers around the text and the first line
  // are pinned down.
  ASSERT_GE(mat->generated_lines.size(), 4u);
  EXPECT_EQ(mat->generated_lines.front(), "~secret");
  EXPECT_EQ(mat->generated_lines[1], "*MAT_METAL");
  EXPECT_EQ(mat->generated_lines.back(), "~end_secret");
}

TEST(ObjectText, SplittingGeneratedText) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A newline ends a line rather than separating two, so a trailing one adds no empty entry,
  // whereas a lone newline is one empty line.
  const Case cases[] = {{"A\n\nB", {"A", "", "B"}}, {"A\n", {"A"}}, {"", {}}, {"\n", {""}}};
  for (const Case& c : cases) {
    std::vector<std::string> out;
    ZelLib::splitGenerated(c.text.data(), c.text.size(), out);
    EXPECT_EQ(out, c.lines);
  }
  EXPECT_EQ(ZelLib::stripQuotes("\"a\"b\""), "a\"b");
  EXPECT_EQ(ZelLib::stripQuotes("plain"), "plain");
  // Unlike the module names of the Python command, an unclosed leading quote is removed here.
  EXPECT_EQ(ZelLib::stripQuotes("\"open"), "open");
  // Two blocks of 160 make 320: the 200 characters are cut and the single y is padded, so a long
  // parameter cannot shift the ones after it.
  EXPECT_EQ(ZelLib::joinParameterList({std::string(200, 'x'), "y"}).size(), 320u);
}

}  // namespace
}  // namespace input_parser
