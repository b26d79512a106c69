/*
 * Feeds small decks to the reader and checks what comes out: the text on stdout and stderr, the
 * parameters in the evaluator and the command instances from the fetcher. The decks are either
 * stored under the test deck directory or written to fresh scratch directories by writeDeck. Most
 * tests go through parse(), which returns the parser together with the captured output. Others
 * call the entry input_parser_read, which takes blank-padded path slots and leaves its result in
 * the global parser, and one starts the program itself. Messages are mostly compared as whole
 * strings, so an extra report or a changed word fails a test.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "input_parser/cmd_parameter.h"
#include "input_parser/command_generic.h"
#include "input_parser/input_parser.h"
#include "input_parser/parser_interface.h"

using namespace input_parser;
namespace fs = std::filesystem;

namespace {

// Ends in a slash because deckPath appends the deck name by plain concatenation.
const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/reader/";

// The path is normalised because the same string is handed to the reader and then expected, byte
// for byte, in its messages and in src_file.
std::string deckPath(const std::string& name) { return fs::path(kDecks + name).lexically_normal().string(); }

// A file that can't be opened gives an empty string, so a missing report file shows up as a failed
// search in the caller, not as an error here.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Owns the parser so that its evaluator and fetcher can still be queried after the read.
// References obtained from the parser are valid only as long as this object lives.
struct ReadRun {
  std::unique_ptr<InputParser> parser;
  std::string out, err;
};

// The default policy NEVER lets the reader go on after an error, so one run can show both the
// message and what was read after it. googletest allows one active capture per stream, so don't
// call this while a test has its own capture of stdout or stderr open.
ReadRun parse(const std::string& path, LogLevel level = WARNINGS, FailOn policy = NEVER, int limit = 100) {
  ReadRun r;
  r.parser = std::make_unique<InputParser>(level, policy, limit);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  r.parser->parseFilename(path, {});
  r.err = testing::internal::GetCapturedStderr();
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// A deck written to a fresh file of its own.
std::string writeDeck(const std::string& text, const std::string& name = "deck.k") {
  // The process id keeps parallel test processes apart, and the counter keeps decks within one
  // process apart. Two decks of the same name therefore never share a directory, which matters to
  // tests that put further files beside the deck.
  static int n = 0;
  const fs::path dir = fs::path(testing::TempDir()) / ("reader_" + std::to_string(getpid()) + "_" + std::to_string(n++));
  fs::remove_all(dir);  // a directory left by an earlier process of the same id
  fs::create_directories(dir);
  const fs::path p = dir / name;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a caller can read the path.
  std::ofstream(p) << text;
  return p.string();
}

// Collects the first integer of the PART instances in fetcher order. An instance that can't be
// fetched, or that has no integers, is left out, so a rejected part shows as a shorter list.
std::vector<int32_t> partIds(InputParser& p) {
  std::vector<int32_t> ids;
  CommandFetcher& f = p.getCommandFetcher();
  for (int i = 0; i < f.getNumInstances(PART); ++i) {
    CommandData d;
    if (f.getCommand(PART, i, &d).first == OK && !d.ints.empty()) ids.push_back(d.ints[0]);
  }
  return ids;
}

// Returns the first instance with this id; later duplicates are not looked at.
CommandData partInstance(InputParser& p, int32_t pid) {
  CommandFetcher& f = p.getCommandFetcher();
  for (int i = 0; i < f.getNumInstances(PART); ++i) {
    CommandData d;
    if (f.getCommand(PART, i, &d).first == OK && !d.ints.empty() && d.ints[0] == pid) return d;
  }
  // Not fatal: the test is marked as failed but goes on with a default CommandData, so further
  // expectations on the result may fail as well.
  ADD_FAILURE() << "no PART instance with id " << pid;
  return {};
}

}  // namespace

// A refused cycle is a notice on stdout, not an error, hence the empty stderr. The file list has
// one entry per file, in the order top, mid, leaf, and the leaf's part keeps the path of the file
// it was read from.
TEST(DeckReader, NestedIncludesWithCycleRefused) {
  ReadRun r = parse(deckPath("cycle_top.k"));
  EXPECT_EQ(r.out, "Skipping cyclic include: " + deckPath("cycle_top.k") + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(partIds(*r.parser), (std::vector<int32_t>{2, 3, 1})) << "lines after *END must not be read";
  std::vector<std::string> files;
  for (const auto& [f, n] : r.parser->getParsedFiles()) files.push_back(fs::path(f).filename().string());
  EXPECT_EQ(files, (std::vector<std::string>{"cycle_top.k", "cycle_mid.k", "cycle_leaf.k"}));
  EXPECT_EQ(partInstance(*r.parser, 3).src_file, deckPath("sub/cycle_leaf.k"));
}

// Values from *PARAMETER are stored under the prefix p_ and those from *PARAMETER_DEFAULT under
// pd_. Both entries of the name "term" exist side by side, 2.5e-3 and 99; the choice between them
// is made when an expression looks the name up.
TEST(DeckReader, ParametersWithExpressionsAndDefaults) {
  ReadRun r = parse(deckPath("params.k"));
  EXPECT_EQ(r.err, "");
  ExpressionEvaluator& ev = r.parser->getEvaluator();
  VariableEntry term;
  ASSERT_TRUE(ev.getVariableEntry("p_term", term));
  EXPECT_EQ(term.value, 2.5e-3);
  EXPECT_EQ(term.description, "end time");
  EXPECT_EQ(term.dimension, 3);
  EXPECT_EQ(term.remark, "s");
  EXPECT_EQ(ev.getVariable("p_half"), 1.25e-3);
  EXPECT_EQ(ev.getVector("p_v"), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(ev.getVariable("pd_term"), 99.0);
  CommandData time;
  ASSERT_EQ(r.parser->getCommandFetcher().getCommand(TIME, 0, &time).first, OK);
  // Fatal on purpose: the comparison below builds a vector from the first four elements, which
  // needs at least that many.
  ASSERT_EQ(time.reals.size(), 6u);
  EXPECT_EQ(std::vector<double>(time.reals.begin(), time.reals.begin() + 4), (std::vector<double>{2.5e-3, 2.5e-3, 3, 7}))
      << "a *PARAMETER value hides the *PARAMETER_DEFAULT of the same name";
}

// The iterator counts from 1, so r1*1.5 in the second pass is 2*1.5 = 3. After the loop the
// variable r1 still holds its last value, 3, but the text "r1" in a title is no longer replaced.
TEST(DeckReader, RepeatBlockAndIteratorsOnlyInsideIt) {
  ReadRun r = parse(deckPath("repeat.k"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(partIds(*r.parser), (std::vector<int32_t>{1, 2, 3, 9}));
  EXPECT_EQ(partInstance(*r.parser, 2).reals.at(0), 3.0) << "r1*1.5 in the second pass";
  EXPECT_EQ(partInstance(*r.parser, 3).title, "Part 3");
  EXPECT_EQ(partInstance(*r.parser, 9).title, "Part r1 outside") << "no iterator rewrite outside a repeat body";
  EXPECT_EQ(r.parser->getEvaluator().getVariable("r1"), 3.0);
}

TEST(DeckReader, ConditionsChooseOneBranchAndSkipFalseBlocks) {
  ReadRun r = parse(deckPath("condition.k"));
  EXPECT_EQ(r.err, "") << "an ~if inside a skipped branch is not evaluated";
  EXPECT_EQ(partIds(*r.parser), (std::vector<int32_t>{2}));
}

// The transform is a flat array of 16 values with the diagonal of the linear part at 0, 5 and 10.
// One metre is 1000 mm, so a part inside the block gets 1000 there, and a part after it gets the
// plain factor 1 and an empty unit name.
TEST(DeckReader, ConversionBlockScalesLengthsIntoTheDeckUnits) {
  ReadRun r = parse(deckPath("convert.k"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.parser->getCurrentUnits().name, "MMTONS");
  const CommandData in = partInstance(*r.parser, 5);
  EXPECT_EQ(in.unit_system, "si");
  for (int k : {0, 5, 10}) EXPECT_DOUBLE_EQ(in.transform[k], 1000.0) << "metres to millimetres, diagonal " << k;
  const CommandData out = partInstance(*r.parser, 6);
  EXPECT_EQ(out.unit_system, "");
  EXPECT_DOUBLE_EQ(out.transform[0], 1.0);
}

// Concealing affects only what is printed: the value 42 still reaches the part. The failing
// expression in the deck is needed to produce a message, in which the text is replaced by a
// placeholder.
TEST(DeckReader, ConcealedInputIsMarkedAndNeverEchoed) {
  ReadRun r = parse(deckPath("conceal.k"));
  EXPECT_EQ(partInstance(*r.parser, 7).conceal, 1);
  EXPECT_EQ(partInstance(*r.parser, 8).conceal, 0);
  EXPECT_EQ(partInstance(*r.parser, 7).reals.at(0), 42.0);
  EXPECT_NE(r.err.find("Failed to compile expression: <concealed>"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("42"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("secret_value"), std::string::npos) << r.err;
}

TEST(DeckReader, CommentsAndBlockComments) {
  ReadRun r = parse(deckPath("comments.k"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(partIds(*r.parser), (std::vector<int32_t>{51, 53}));
}

// Errors about something left open are reported at the line where it was opened, not at the end of
// the file where the lack is noticed.
TEST(DeckReader, BadInputGivesMessagesWithFileAndLine) {
  struct Case {
    const char* deck;
    std::string want;
  } cases[] = {
      {"missing_include.k", "Error at line 2 in file " + deckPath("missing_include.k") + "\nCould not open file not_there.k\n\n"},
      {"unterminated_comment.k", "Error at line 4 in file " + deckPath("unterminated_comment.k") +
                                     "\nUnterminated block comment (opened at line 4): the lines after it were not "
                                     "read\n\n"},
      {"unclosed_if.k", "Error at line 1 in file " + deckPath("unclosed_if.k") +
                            "\nUnmatched if/else statement: the ~if at line 1 has no ~end_if\n\n"},
      {"bad_expression.k",
       "Error at line 2 in file " + deckPath("bad_expression.k") + "\nFailed to compile expression: 1 +* 2\n\n"},
  };
  for (const auto& c : cases) {
    ReadRun r = parse(deckPath(c.deck));
    EXPECT_EQ(r.err, c.want) << c.deck;
  }
  // The temporary ReadRun lives until the end of the full expression, so the parser is still there
  // while partIds reads it; the ids are returned as a copy.
  EXPECT_EQ(partIds(*parse(deckPath("missing_include.k")).parser), (std::vector<int32_t>{60}))
      << "the rest of the deck is read";
}

// The parameter line is about 100 MiB long, against a limit of 1048576 bytes (1 MiB). The reader
// must report it once, skip to the next newline and go on, which is why y on the line after it has
// to be defined.
TEST(DeckReader, HugeLineIsRefusedWithAMessage) {
  std::string text = "*PARAMETER\nx = 1";
  text.reserve(100u << 20);
  while (text.size() < (100u << 20)) text += "+1";
  // Counts only the parameter line itself: the keyword line is taken off, and the newline and the
  // y line have not been appended yet.
  const size_t lineBytes = text.size() - std::strlen("*PARAMETER\n");
  text += "\ny = 2\n";
  const std::string path = writeDeck(text);
  // clear() alone would keep the capacity; shrink_to_fit asks for the memory back, so the large
  // string need not stay around during the read.
  text.clear();
  text.shrink_to_fit();
  ReadRun r = parse(path);
  // The line is read no further than one byte past the limit.
  ASSERT_GT(lineBytes, 1048576u);
  EXPECT_EQ(r.err, "Error at line 2 in file " + path +
                       "\nLine too long (more than 1048576 bytes; at most 1048576 bytes are read)\n\n");
  EXPECT_EQ(r.parser->getEvaluator().getVariable("p_y"), 2.0);
  fs::remove(path);
}

// Each deck must give exactly one message, since the whole of stderr is compared. A line of 0
// means that the message carries no line number, as for a scope still open at the end of the file.
// A field of 0 means that no field number follows the line.
TEST(DeckReader, EveryDeckErrorKind) {
  struct Case {
    const char* deck;
    int line;
    const char* message;
    int field = 0;
  } cases[] = {
      {"~end_if", 1, "Unexpected end_if"},
      {"~else", 1, "Unexpected else"},
      {"~elif 1", 1, "Unexpected else_if"},
      {"~end_repeat", 1, "Unexpected end_repeat"},
      {"~repeat", 1, "Empty expression"},
      {"~repeat 0/0", 1, "Invalid repeat count (not a number): 0/0"},
      {"~repeat 1e12", 1, "Repeat count 1e+12 exceeds the limit of 1000000"},
      {"~if", 1, "Missing condition after ~if"},
      {"~if\t1", 1, "Malformed control line (a blank must follow ~if): ~if\t1"},
      {"~if 1\n~end_if x", 2, "Unexpected text after ~end_if: ~end_if x"},
      {"~if (1", 1, "Failed to compile expression: (1"},
      {"~end_scope", 1, "Unexpected end_scope"},
      {"~end_secret", 1, "Unexpected end_secret"},
      {"~end_conceal", 1, "Unexpected end_conceal"},
      {"~convert_from_XX", 1, "Unknown unit system: xx; valid names: SI (M/KG/S), MMTONS (MM/TON/S), CMGUS (CM/G/US), MMKGMS (MM/KG/MS), CMGS (CM/G/S), MMGMS (MM/G/MS), MMMGMS (MM/MG/MS), IPS"},
      {"~end_convert", 1, "Unexpected end_convert"},
      {"~begin_scope", 0, "Unmatched scope block"},
      {"~secret", 0, "Unmatched secret block"},
      {"~conceal", 0, "Unmatched conceal block"},
      {"~convert_from_SI", 0, "Unmatched convert_from block"},
      {"~repeat 2", 1, "Unmatched repeat loop: the ~repeat at line 1 has no ~end_repeat"},
      {"*PART\n1, 1\n~if 1\n*PART\n2, 1", 3, "Unmatched if/else statement: the ~if at line 3 has no ~end_if"},
      {"*FOO", 1, "Unsupported command *FOO"},
      // At the data line and field, as the keyword route has them.
      {"*UNIT_SYSTEM\nXX", 2, "Unknown unit system: XX; valid names: SI (M/KG/S), MMTONS (MM/TON/S), CMGUS (CM/G/US), MMKGMS (MM/KG/MS), CMGS (CM/G/S), MMGMS (MM/G/MS), MMMGMS (MM/MG/MS), IPS", 1},
      {"*UNIT_SYSTEM\nSI, Kelvin", 2, "Unknown temperature unit: Kelvin", 2},
      {"*PARAMETER\nx 1", 2, "Invalid parameter line (missing '='): x 1"},
      {"*PARAMETER\nx = []", 2, "Invalid bracket positions"},
  };
  for (const auto& c : cases) {
    const std::string path = writeDeck(std::string(c.deck) + "\n");
    ReadRun r = parse(path);
    const std::string where = c.line ? "Error at line " + std::to_string(c.line) +
                                           (c.field ? "," + std::to_string(c.field) : std::string()) + " in file "
                                     : "Error in file ";
    EXPECT_EQ(r.err, where + path + "\n" + c.message + "\n\n") << "deck: " << c.deck;
  }
}

// The missing comma is only a warning: value and description are still split and stored. The error
// for the first line prints the keyword in upper case although the deck has it in lower case.
TEST(DeckReader, WarningAndKeywordCase) {
  const std::string path = writeDeck("*keyword\n*parameter\nw = 2.5 \"plate width\", 1\n");
  ReadRun r = parse(path);
  // "*keyword" in lower case is not the skipped "*KEYWORD" line; keywords of
  // commands are otherwise case-insensitive.
  EXPECT_EQ(r.err, "Error at line 1 in file " + path + "\nUnsupported command *KEYWORD\n\n" +
                       "Warning at line 3 in file " + path +
                       "\nMissing comma separation between value expression and description:\nw = 2.5 \"plate width\", 1\n\n");
  VariableEntry w;
  ASSERT_TRUE(r.parser->getEvaluator().getVariableEntry("p_w", w));
  EXPECT_EQ(w.value, 2.5);
  EXPECT_EQ(w.description, "plate width");
}

// The rejected name must leave no unit system set that would stand in the way of the second
// command. The lower-case "cmgus" also shows that unit names are matched without regard to case.
TEST(DeckReader, UnitSystemRejectionDoesNotBlockLaterCommands) {
  const std::string path = writeDeck("*UNIT_SYSTEM\nMM/KG/S\n*UNIT_SYSTEM\ncmgus\n");
  ReadRun r = parse(path);
  EXPECT_EQ(r.err, "Error at line 2,1 in file " + path + "\nUnknown unit system: MM/KG/S; valid names: SI (M/KG/S), MMTONS (MM/TON/S), CMGUS (CM/G/US), MMKGMS (MM/KG/MS), CMGS (CM/G/S), MMGMS (MM/G/MS), MMMGMS (MM/MG/MS), IPS\n\n");
  EXPECT_EQ(r.parser->getCurrentUnits().name, "CMGUS");
}

TEST(DeckReader, FailOnPolicyAndLogLimitThroughTheEntry) {
  const std::string path = writeDeck("~end_if\n~end_scope\n*PART\n5, 1\n");
  // The entry takes file names as fixed slots of 200 characters, padded with blanks and without a
  // terminating null. The path has to fit into the slot, as memcpy does not check it.
  char slot[200];
  std::memset(slot, ' ', sizeof slot);
  std::memcpy(slot, path.data(), path.size());
  // Never: the run goes on.
  testing::internal::CaptureStderr();
  input_parser_read(slot, "", 1, WARNINGS, NEVER, 100);
  const std::string never = testing::internal::GetCapturedStderr();
  EXPECT_NE(never.find("Unexpected end_scope"), std::string::npos);
  // The entry hands out commands one at a time and returns 0 as long as it delivers one. The part
  // after the two faulty control lines must be among them, with one instance.
  int32_t id = -1, instances = 0;
  bool sawPart = false;
  while (input_parser_get_next_command(&id, &instances) == 0) sawPart = sawPart || (id == PART && instances == 1);
  // The exit tests below run their statement in a child process, so the exit does not end this
  // test and the parser of this process stays as it was. In the immediate case the closing "$" of
  // the pattern demands that nothing follows the first error, neither the second error nor "still
  // running".
  EXPECT_TRUE(sawPart);
  // Deferred: both errors are printed, then the process ends with status 1.
  EXPECT_EXIT(input_parser_read(slot, "", 1, WARNINGS, ERROR_DEFERRED, 100), testing::ExitedWithCode(1),
              "Unexpected end_if\n\n.*Unexpected end_scope");
  // Immediate: the first error ends the run before the next line is read.
  EXPECT_EXIT(
      {
        input_parser_read(slot, "", 1, WARNINGS, ERROR_IMMEDIATE, 100);
        std::fprintf(stderr, "still running\n");
      },
      testing::ExitedWithCode(1), "Unexpected end_if\n\n$");
  // The log limit holds back what is over it and says so at the end.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // With a limit of 1 the first of the two errors is printed and the second is only counted, which
  // gives "Suppressed 1 errors". That notice goes to stdout, so both streams are captured.
  input_parser_read(slot, "", 1, WARNINGS, NEVER, 1);
  const std::string limited = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Suppressed 1 errors and 0 warnings after reaching the log limit of 1.\n");
  EXPECT_EQ(limited.find("end_scope"), std::string::npos);
}

// A user material without its library ends the process with status 1 even under NEVER, unlike
// ordinary deck errors. The library counts as present if the path exists; an ordinary material in
// the same deck asks for nothing.
TEST(DeckReader, UserMaterialNeedsItsLibrary) {
  const std::string path = writeDeck("*MAT_USER_1\n1, 7800\n*MAT_ELASTIC\n2, 7800\n");
  char slot[200];
  std::memset(slot, ' ', sizeof slot);
  std::memcpy(slot, path.data(), path.size());
  // The expected text is a regular expression, so the star of the keyword is escaped.
  EXPECT_EXIT(input_parser_read(slot, "", 1, WARNINGS, NEVER, 100), testing::ExitedWithCode(1),
              "Error at line 2 in file deck.k\nCommand \\*MAT_USER_1 requires dll=<path> for user defined material "
              "model file");
  EXPECT_EXIT(input_parser_read(slot, "/no/such/lib.so", 1, WARNINGS, NEVER, 100), testing::ExitedWithCode(1),
              "requires user defined material model file: /no/such/lib.so");
  testing::internal::CaptureStderr();
  input_parser_read(slot, KORVANE_TEST_DECKS, 1, WARNINGS, NEVER, 100);  // a directory counts as present
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Elements 12, 13 and 14 of the flat transform hold the translation in x, y and z. Offsets and
// transforms belong to the include that sets them, so the part read last, id 1, has neither.
TEST(DeckReader, IncludeOffsetsAddUpAndTransformsCompose) {
  ReadRun r = parse(deckPath("offsets_top.k"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(partIds(*r.parser), (std::vector<int32_t>{1005, 1107, 1008, 1}))
      << "part ids carry the summed part-id offsets of every enclosing include";
  const CommandData leaf = partInstance(*r.parser, 1107);
  EXPECT_EQ(leaf.transform[12], 10.0);
  EXPECT_EQ(leaf.transform[13], 20.0);
  EXPECT_EQ(leaf.transform[14], 30.0);
  const CommandData mirrored = partInstance(*r.parser, 1008);
  EXPECT_EQ(mirrored.transform[0], 1.0);
  EXPECT_EQ(mirrored.transform[5], 1.0);
  EXPECT_EQ(mirrored.transform[10], -1.0) << "mode 1 mirrors the local z axis";
  EXPECT_EQ(partInstance(*r.parser, 1).transform[12], 0.0) << "the context ends with the included file";
}

// The part whose field uses %local outside the scope is reported at its line and field and adds no
// id to the list. At the end of the deck the current scope is the empty name again.
TEST(DeckReader, ScopedParametersAreSeenOnlyInsideTheirScope) {
  ReadRun r = parse(deckPath("scope.k"));
  EXPECT_EQ(r.err, "Error at line 12,1 in file " + deckPath("scope.k") +
                       "\nFailed to compile expression: %local + 1 in command *PART\n\n")
      << "outside the scope the parameter is not found";
  EXPECT_EQ(partIds(*r.parser), (std::vector<int32_t>{5, 10}));
  EXPECT_EQ(r.parser->getEvaluator().getCurrentScope(), "");
}

TEST(DeckReader, ParameterLineForms) {
  // Declared before the hook that captures it by reference, and it must outlive the hook's last
  // call.
  std::vector<double> seenArgs;
  // Stands in for a script engine. Returning true delivers v, as a list if isList is set and as a
  // single number otherwise; returning false makes the reader report the text in err.
  Parameter::setScriptCall([&](const std::string& fn, const std::vector<double>& args, ScriptValue& v, std::string& err) {
    seenArgs = args;
    if (fn == "geo.list") {
      v.isList = true;
      v.values = {1, 2};
      return true;
    }
    if (fn == "geo.one") {
      v.values = {args.at(0) * 10};
      return true;
    }
    err = "no function " + fn;
    return false;
  });
  const std::string path = writeDeck(
      "*PARAMETER\n"
      "a = [4, , 6]\n"
      "b = [2*3], \"six\", 2.5, note, ignored\n"
      "c = 1, \"x\", -2.5\n"
      "\"a quoted line is a title\"\n"
      "f =\n"
      "g = geo.list(1, %b)\n"
      "h = geo.one(%c)\n"
      "i = geo.none()\n");
  ReadRun r = parse(path);
  // The hook is shared by all parsers of the process and refers to the local seenArgs. Left in
  // place it would dangle after this test, and the test for a missing engine would find one.
  Parameter::setScriptCall(nullptr);
  // Only geo.none is reported. The quoted line and "f =" with nothing after it pass without a
  // message, and f is simply not defined.
  EXPECT_EQ(r.err, "Error at line 9 in file " + path +
                       "\nFailed to evaluate Python expression 'geo.none()': no function geo.none\n\n");
  ExpressionEvaluator& ev = r.parser->getEvaluator();
  const auto a = ev.getVector("p_a");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], 4.0);
  EXPECT_TRUE(std::isnan(a[1])) << "an empty field inside brackets is NaN";
  VariableEntry b, c;
  ASSERT_TRUE(ev.getVariableEntry("p_b", b));
  // One element in brackets is stored as a plain number: [2*3] gives 6. Its dimension 2.5 rounds
  // to 3, and the fifth field is dropped.
  EXPECT_EQ(b.value, 6.0);
  EXPECT_EQ(b.description, "six");
  EXPECT_EQ(b.dimension, 3);
  EXPECT_EQ(b.remark, "note");
  ASSERT_TRUE(ev.getVariableEntry("p_c", c));
  EXPECT_EQ(c.dimension, -3) << "halves round away from zero";
  EXPECT_FALSE(ev.hasVariable("p_f"));
  EXPECT_EQ(ev.getVector("p_g"), (std::vector<double>{1, 2}));
  // c is 1, so geo.one(%c) receives 1 and returns 1*10 = 10.
  EXPECT_EQ(ev.getVariable("p_h"), 10.0);
  EXPECT_EQ(seenArgs, std::vector<double>{}) << "the last call had no arguments";
}

// Relies on no script hook being installed, so a test that sets one has to reset it.
TEST(DeckReader, ScriptCallsWithoutAnEngineFailWithAMessage) {
  const std::string path = writeDeck("*PARAMETER\nx = m.f(1)\n");
  ReadRun r = parse(path);
  EXPECT_EQ(r.err, "Error at line 2 in file " + path +
                       "\nFailed to evaluate Python expression 'm.f(1)': no script engine is available\n\n");
}

// The count is cut to an integer, so 2.9 gives two passes, and a count of 0 or below still gives
// one pass with r1 = 1.
TEST(DeckReader, RepeatCountsAndNesting) {
  struct Case {
    const char* count;
    std::vector<int32_t> ids;
  } cases[] = {{"3", {1, 2, 3}}, {"0", {1}}, {"-2", {1}}, {"2.9", {1, 2}}};
  for (const auto& c : cases) {
    const std::string path = writeDeck(std::string("*PART\n~repeat ") + c.count + "\nr1, 1\n~end_repeat\n");
    ReadRun r = parse(path);
    EXPECT_EQ(r.err, "") << c.count;
    EXPECT_EQ(partIds(*r.parser), c.ids) << "repeat count " << c.count;
  }
  // Outer pass 1 gives 10*1+1 = 11 and 10*1+2 = 12, then 100+1 = 101 from the second inner block.
  // Outer pass 2 gives 21, 22 and 101 again. The iterator name follows the nesting depth, not the
  // number of blocks opened so far.
  const std::string nested = writeDeck(
      "*PART\n~repeat 2\n~repeat 2\n[10*r1 + r2], 1\n~end_repeat\n~repeat 1\n[100 + r2], 1\n~end_repeat\n~end_repeat\n");
  ReadRun r = parse(nested);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(partIds(*r.parser), (std::vector<int32_t>{11, 12, 101, 21, 22, 101}))
      << "the inner blocks are r2, the second one reusing the name";
}

TEST(DeckReader, EndlessIncludeChainsStop) {
  // Through a link the path grows without repeating; the system's link limit ends it.
  const std::string path = writeDeck("*INCLUDE\nloop/deck.k\n");
  // The link points to its own directory, so the include paths become loop/deck.k,
  // loop/loop/deck.k and so on. No path text occurs twice, so a check for repeated paths can't end
  // the chain.
  fs::create_directory_symlink(".", fs::path(path).parent_path() / "loop");
  ReadRun r = parse(path);
  EXPECT_NE(r.err.find("Could not open file"), std::string::npos) << r.err.substr(0, 300);
  // A chain of distinct files deeper than the limit.
  const fs::path dir = fs::path(writeDeck("", "f0.k")).parent_path();
  // Overwrites the empty f0.k and makes each file include the next. f0 to f199 are 200 nested
  // files, so the include of f200 in f199 is the first one over the limit, and the remaining files
  // are never opened.
  for (int i = 0; i < 205; ++i)
    std::ofstream(dir / ("f" + std::to_string(i) + ".k")) << "*INCLUDE\nf" << i + 1 << ".k\n";
  ReadRun deep = parse((dir / "f0.k").string());
  EXPECT_EQ(deep.err,
            "Error at line 2 in file f199.k\nDeck input exceeds a fixed capacity (370): includes nested deeper than 200 "
            "levels (file f200.k)\n\n");
}

// The table has id 7 and three columns, with the rows 0, 1, 2 and 1, 10, 20. Row 2, column 3 is 20
// and row 9 does not exist, so the sum is 20 + 0.
TEST(DeckReader, TablesAreVisibleToDeckExpressions) {
  const std::string path = writeDeck("*TABLE\n7, 3\n0, 1, 2\n1, 10, 20\n*PARAMETER\nv = table(7, 2, 3) + table(7, 9, 1)\n");
  ReadRun r = parse(path);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.parser->getEvaluator().getVariable("p_v"), 20.0) << "row 2, column 3; a row out of range gives 0";
}

TEST(DeckReader, ListingAndReportCallback) {
  const std::string path = writeDeck("*TIME\n1.0, 2\n*PARAMETER\nz = 1 +\n");
  // Built by hand instead of through parse(), because the callback has to be set between
  // construction and reading.
  InputParser p(WARNINGS, NEVER, 100);
  int calls = 0;
  p.reporter().setPrintVariablesCallback([&] { ++calls; });
  testing::internal::CaptureStderr();
  p.parseFilename(path, {});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1) << "the callback runs after every printed report";
  testing::internal::CaptureStdout();
  p.print();
  const std::string listing = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the very start, so this checks that the listing begins
  // with TIME, the first command of the deck.
  EXPECT_EQ(listing.rfind("TIME\n", 0), 0u) << listing;
  EXPECT_NE(listing.find("PARAMETER\n"), std::string::npos) << listing;
}

// Three slots name two files: a with nothing but comments and blanks, and b twice. The file
// without commands is still listed as parsed, and it comes first, so index 1 is b with a count of
// 2.
TEST(DeckReader, EntryReadsEveryNamedDeckAndSkipsKeywordLines) {
  const std::string a = writeDeck("$ only comments\n# and blanks\n\n");
  const std::string b = writeDeck("*PART\n1, 1\n*KEYWORD\n2, 1\n*PART\n3, 1\n");
  char slots[3 * 200];
  std::memset(slots, ' ', sizeof slots);
  std::memcpy(slots, a.data(), a.size());
  std::memcpy(slots + 200, b.data(), b.size());
  std::memcpy(slots + 400, b.data(), b.size());
  testing::internal::CaptureStderr();
  input_parser_read(slots, "", 3, SUMMARY, ERROR_DEFERRED, 100);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(parser->getParsedFiles().size(), 2u);
  EXPECT_EQ(parser->getParsedFiles()[1].second, 2) << "a deck named twice is read twice";
  // "*KEYWORD" is skipped; the open command takes the lines after it.
  EXPECT_EQ(partIds(*parser), (std::vector<int32_t>{1, 2, 3, 1, 2, 3}));
}

// The secret mark is carried by the instance: part 3 has it and part 4 does not. Checking for
// unclosed blocks at the end of an included file must not count those the including file still has
// open.
TEST(DeckReader, IncludeInsideASecretBlock) {
  ReadRun r = parse(deckPath("secret_include.k"));
  EXPECT_EQ(r.err, "") << "blocks of the including file are not unmatched in the included one";
  EXPECT_EQ(partInstance(*r.parser, 3).secret, 1);
  EXPECT_EQ(partInstance(*r.parser, 4).secret, 0);
}

// The fourth value of the data line, 5, is the shift in x and ends up in element 12. The end
// command must close the block whether or not a data line follows it, and that line must not be
// taken as data of another command.
TEST(DeckReader, TransformBlockEndsAtItsEndCommand) {
  struct Case {
    const char* end;
    const char* why;
  } cases[] = {{"*TRANSFORM_END\n0\n", "with a data line"}, {"*TRANSFORM_END\n", "without a data line"}};
  for (const auto& c : cases) {
    const std::string path =
        writeDeck(std::string("*TRANSFORM\ndefault\n0, 0, 0, 5, 0, 0\n*PART\n1, 1\n") + c.end + "*PART\n2, 1\n");
    ReadRun r = parse(path);
    EXPECT_EQ(r.err, "") << c.why;
    EXPECT_EQ(partInstance(*r.parser, 1).transform[12], 5.0) << c.why;
    EXPECT_EQ(partInstance(*r.parser, 2).transform[12], 0.0) << "after the block, " << c.why;
  }
}

TEST(DeckReader, ProgramStopsOnDeckErrorsWithStatusOne) {
  const fs::path dir = fs::path(writeDeck("", "unused.k")).parent_path();
  fs::create_directories(dir / "out");
  // stderr is merged into stdout because popen hands back only the latter, and the error message
  // and the run summary are both looked for in the same text.
  const std::string cmd = std::string("cd ") + dir.string() + " && " + KORVANE_BINARY + " -i " +
                          deckPath("unclosed_if.k") + " -o " + (dir / "out").string() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Called only after the pipe has been read to its end; a child still writing could otherwise
  // block on a full pipe or be cut off. WIFEXITED then tells a normal exit from death by a signal,
  // for which WEXITSTATUS has no meaning.
  const int st = pclose(p);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1) << out;
  EXPECT_NE(out.find("Error at line 1 in file " + deckPath("unclosed_if.k") + "\nUnmatched if/else statement"),
            std::string::npos)
      << out;
  // The refusal ends the run as every error does: its record in the message
  // file, the run summary on the console and in the run report.
  EXPECT_NE(read_text(dir / "out" / "korvane.err").find("#E##" + deckPath("unclosed_if.k") + "#       1#Unmatched"),
            std::string::npos)
      << read_text(dir / "out" / "korvane.err");
  EXPECT_NE(out.find(" Exit status:                1"), std::string::npos) << out;
  EXPECT_NE(read_text(dir / "out" / "korvane.info").find(" Error termination"), std::string::npos);
}

// Blank lines after a command's data lines, with nothing but blank lines and
// comments before the next command or control line, are not lines of
// defaults; a blank line before more data, or of a command without other
// data, still is one (its first field 0).
TEST(DeckReader, BlankLinesAfterACommandsDataAreNoData) {
  const struct {
    const char* name;
    const char* lines;  // the data lines of *BC_SYMMETRY, *END after them
    std::vector<std::int32_t> planes;
  } cases[] = {
      {"after the data", "3, 0, 0, 0, 0.0\n\n\n", {3}},
      {"before comments and a block comment", "3, 0, 0, 0, 0.0\n\n# note\n$ note\n{\n4\n}\n\n", {3}},
      {"before a control line", "3, 0, 0, 0, 0.0\n\n~if 1 == 1\n5, 0, 0, 0, 0.0\n~end_if\n", {3, 5}},
      {"between data lines", "3, 0, 0, 0, 0.0\n\n5, 0, 0, 0, 0.0\n", {3, 0, 5}},
      {"two between data lines, then two after", "3, 0, 0, 0, 0.0\n\n\n5, 0, 0, 0, 0.0\n\n\n", {3, 0, 0, 5}},
      {"the only line", "\n", {0}},
      {"at the end of the file", "3, 0, 0, 0, 0.0\n\n", {3}},
  };
  // Blank lines can be judged only once the next line with content is seen. In "3, blank, blank,
  // 5, blank, blank" the first two become rows with plane 0 because data follows, and the last two
  // are dropped, which gives 3, 0, 0, 5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Selected by the name of the case, so renaming that case would put the *END back and lose the
    // check of blank lines that run into the end of the file.
    const std::string end = std::string(c.name) == "at the end of the file" ? "" : "*END\n";
    ReadRun r = parse(writeDeck(std::string("*BC_SYMMETRY\n") + c.lines + end));
    EXPECT_EQ(r.err, "");
    CommandFetcher& f = r.parser->getCommandFetcher();
    std::vector<std::int32_t> planes;
    for (int i = 0; i < f.getNumInstances(BC_SYMMETRY); ++i) {
      CommandData d;
      ASSERT_EQ(f.getCommand(BC_SYMMETRY, i, &d).first, OK);
      // An instance without integers is recorded as -1, so that it can't pass for a line of
      // defaults, whose plane is 0.
      planes.push_back(d.ints.empty() ? -1 : d.ints[0]);
    }
    EXPECT_EQ(planes, c.planes);
  }
}
