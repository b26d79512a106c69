// End-to-end: deck values that cannot be run are refused through the korvane
// binary on both deck routes with a message that names the cause, the file
// as the deck wrote it, the line and the field; the run ends with status 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

// A unit hexahedron of part 1; node 3 is on line 8 of the deck.
const char* const kModel = kUnitSteelHex;

class DeckRefusals : public DeckRunTest {
 protected:
  void SetUp() override {
    DeckRunTest::SetUp();
    fs::create_directories(dir_ / "sub");
  }
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Node coordinates that are not finite numbers stop at their line and field.
TEST_F(DeckRefusals, NodeCoordinatesThatAreNotNumbersAreRefusedAtTheirField) {
  const char* values[] = {"nan", "%undefined", "[", "abc", "\xc3\xa9", "inf"};
  for (const char* v : values) {
    const std::string deck = replaced(std::string(kModel), "3, 1.0, 1.0, 0.0", std::string("3, 1.0, ") + v + ", 0.0") + "*END\n";
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + v);
      const RunResult r = run_deck(route, deck);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string all = r.out + r.err;
      if (route.option[0] == '\0') {
        expect_in(all, "Error at line 8,3 in file deck.k\n");
        expect_in(all, "in field 3 of command *NODE");
      } else {
        expect_in(all, " Error in command *NODE at line 8,3 in file deck.k\n");
      }
    }
  }
}

struct Case {
  const char* what;
  std::string deck;
  const char* reader;   // deck reader route
  const char* keyword;  // keyword route
};

TEST_F(DeckRefusals, RefusalsSayWhatIsWrongAndWhatIsValid) {
  std::ofstream(dir_ / "sub/inc.k") << "*NODE\n20, 0.0, abc, 0.0\n";
  const std::string model(kModel);
  const Case cases[] = {
      {"end time zero", replaced(model, "*TIME\n1.0e-5\n", "*TIME\n0.0\n") + "*END\n",
       " Error in command *TIME at line 4,1 in file deck.k\n End time must be positive",
       " Error in command *TIME at line 4,1 in file deck.k\n End time must be positive"},
      {"end time negative", replaced(model, "*TIME\n1.0e-5\n", "*TIME\n-1.0e-5\n") + "*END\n",
       " End time must be positive", " End time must be positive"},
      // The keyword route took the reference for the end time itself.
      {"termination function naming nothing", replaced(model, "*TIME\n1.0e-5\n", "*TIME\nfcn(77)\n") + "*END\n",
       " Error in command *TIME at line 4,1 in file deck.k\n Invalid curve/function ID\n field 1 = fcn(77) as written",
       " Error in command *TIME at line 4,1 in file deck.k\n Invalid curve/function ID\n field 1 = fcn(77) as written"},
      {"mass scaling factor below 1", replaced(model, "*TIME\n1.0e-5\n", "*TIME\n1.0e-5, 0, 0, 0, 0.5\n") + "*END\n",
       "Value outside the range of its field (15750): field 5 (maximum mass scaling) = 0.5; allowed: {0} or [1, ",
       " Error in command *TIME at line 4,5 in file deck.k\n Value outside the range of its field\n"
       " field 5 (maximum mass scaling) = 0.5; allowed: {0} or [1, "},
      {"mistyped keyword", model + "*MAT_ELASTC\n2, 7800.0, 210.0e9, 0.3\n*END\n",
       "Unsupported command *MAT_ELASTC (did you mean *MAT_ELASTIC?)",
       " Invalid command at line 20 in file deck.k\n Unknown command\n *MAT_ELASTC (did you mean *MAT_ELASTIC?)"},
      {"unknown unit system", replaced(model, "SI\n", "MM\n") + "*END\n",
       "Unknown unit system: MM; valid names: SI (M/KG/S), MMTONS (MM/TON/S)",
       " Error in command *UNIT_SYSTEM at line 2,1 in file deck.k\n Unknown unit system; valid names: SI, MMTONS"},
      {"triangle shell of three nodes", model + "*PART\n2, 1, 0, 0.01\n*ELEMENT_SHELL\n5, 2, 1, 2, 3\n*END\n",
       "Unexpected number of nodes. 3, expected=4: a triangle repeats its third node (n1, n2, n3, n3)",
       " Error in command *ELEMENT_SHELL at line 23,6 in file deck.k\n"
       " Shell with three nodes: a triangle repeats its third node (n1, n2, n3, n3)"},
      {"included file named as written", model + "*INCLUDE\nsub/inc.k\n*END\n",
       "Error at line 2,3 in file sub/inc.k\n", " Error in command *NODE at line 2,3 in file sub/inc.k\n"},
      {"missing include named as written", model + "*INCLUDE\nsub/none.k\n*END\n", "Could not open file sub/none.k\n",
       " Error in command *INCLUDE at line"},
      // The keyword route took a table whose rows were all left out, and
      // a command that looks its rows up found none, in silence.
      {"table without rows", model + "*TABLE\n\"bolts\"\n7, 4, 0\n*END\n",
       "Error at line 20 in file deck.k\nTable without rows in command *TABLE",
       " Error in command *TABLE at line 22,1 in file deck.k\n Table without rows (7)"},
      {"table without a title or rows", model + "*TABLE\n7, 4, 0\n*END\n",
       "Error at line 20 in file deck.k\nTable without rows in command *TABLE",
       " Error in command *TABLE at line 21,1 in file deck.k\n Table without rows (7)"},
      {"node id far beyond the node count",
       replaced(model, "8, 0.0, 1.0, 1.0\n", "8, 0.0, 1.0, 1.0\n1000000000, 0.0, 1.0, 1.0\n") + "*END\n",
       " Error in command *NODE", " Error in command *NODE at line 14,1 in file deck.k\n"},
      {"element id far beyond the element count",
       replaced(model, "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n", "99999999, 1, 1, 2, 3, 4, 5, 6, 7, 8\n") + "*END\n",
       " Error in command *ELEMENT_SOLID at line 15,1 in file deck.k\n",
       " Error in command *ELEMENT_SOLID at line 15,1 in file deck.k\n"},
      // A user material stops without its library on both routes, whether
      // a part names it or not (the keyword route ran a deck whose parts
      // took another material).
      {"user material without its library that no part takes",
       model + "*MAT_USER_2\n2, 7800, 0, 0, 0, 0, 0, 0\n2.0e11, 0.3, 7, 0\n*END\n",
       "Error at line 21 in file deck.k\nCommand *MAT_USER_2 requires dll=<path> for user defined material model file",
       " Error in command *MAT_USER_2 at line 20 in file deck.k\n Material type has no model in this build: ID=2"},
      {"element id past the largest element id",
       replaced(model, "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n", "500000000, 1, 1, 2, 3, 4, 5, 6, 7, 8\n") + "*END\n",
       " Error in command *ELEMENT_SOLID at line 15,1 in file deck.k\n Element ID must be below 500,000,000",
       " Error in command *ELEMENT_SOLID at line 15,1 in file deck.k\n Element ID must be below 500,000,000"},
  };
  for (const Case& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.what);
      const RunResult r = run_deck(route, c.deck);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out + r.err, route.option[0] == '\0' ? c.reader : c.keyword);
      if (std::string(c.what).find("id far beyond") != std::string::npos)
        expect_in(r.out, "ID far beyond the count of its kind; renumber (ID tables are sized by the largest ID): ID=");
    }
  }
}

// A keyword line that only begins with a keyword the table matches by its
// beginning (a name, or a family stem and a member) is an unknown command on
// both routes, each with its unknown-command message; the keyword route took
// *SPRINGX for a spring, *TIMEX for the end time and so on, and ran.
TEST_F(DeckRefusals, KeywordsWithLettersAfterATableNameAreUnknown) {
  const char* typos[] = {"*SPRINGX\n1, 1, 2, 1.0e6",
                         "*TIMEX\n2.0e-5",
                         "*BC_MOTIONX\n0, 1, 7, 0, 0, 0, 0.0, 0.0",
                         "*SET_NODEX\n10\n1, 2",
                         "*LOAD_GRAVITYX\nP, 1, 0, 0, -9.81",
                         "*OUTPUT_NODEX\nN, 1",
                         "*INITIAL_VELOCITYX\nP, 1, 1.0, 0.0, 0.0",
                         "*MAT_ELASTICX\n2, 7800.0, 210.0e9, 0.3"};
  for (const char* typo : typos) {
    const std::string text(typo);
    const std::string keyword = text.substr(0, text.find('\n'));
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + keyword);
      const RunResult r = run_deck(route, std::string(kModel) + text + "\n*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      if (route.option[0] == '\0')
        expect_in(r.out + r.err, "Error at line 20 in file deck.k\nUnsupported command " + keyword);
      else
        expect_in(r.out + r.err, " Invalid command at line 20 in file deck.k\n");
    }
  }
}

// Decks one route used to run and the other refused are refused alike on
// both routes, status 1, at the same line and field of deck.k: a NUL byte
// inside a field (it cut the number: 210 Pa, an end time of 1 s), unit
// systems the deck reader does not name (a number took a system by its
// code), text after a keyword, values past the fields of an element or a
// node line, a part line of commas, a parameter line without "=", and
// includes of an empty binary mesh and of a file the system cannot read.
TEST_F(DeckRefusals, SplitDecksAreRefusedAlikeAtTheSameLineAndField) {
  write("empty.kbm", "");
  const std::string model(kModel);
  const std::string nul(1, '\0');
  struct Case {
    const char* what;
    std::string deck;
    int line, field;  // field 0: the line alone
  } const cases[] = {
      {"a NUL byte in a modulus", replaced(model, "210.0e9", "210.0" + nul + "e9"), 17, 3},
      {"a NUL byte in the end time", replaced(model, "*TIME\n1.0e-5\n", "*TIME\n1" + nul + ".0e-5\n"), 4, 0},
      {"a NUL byte in a comment", model + "# note" + nul + "\n", 20, 0},
      {"an unknown unit system", replaced(model, "SI\n", "XYZ\n"), 2, 1},
      {"a unit system by its code 1", replaced(model, "SI\n", "1\n"), 2, 1},
      {"a unit system by its code 2", replaced(model, "SI\n", "2\n"), 2, 1},
      {"an unknown temperature unit", replaced(model, "SI\n", "SI, t\n"), 2, 2},
      {"text after a keyword", replaced(model, "*MAT_ELASTIC\n", "*MAT_ELASTIC  JUNK\n"), 16, 0},
      {"text after a keyword and a comma", replaced(model, "*MAT_ELASTIC\n", "*MAT_ELASTIC, JUNK\n"), 16, 0},
      {"a value past the element line's ten", replaced(model, "5, 6, 7, 8\n*MAT", "5, 6, 7, 8, 9\n*MAT"), 15, 11},
      {"a value past a split element's eight nodes",
       replaced(model, "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n", "1, 1\n1, 2, 3, 4, 5, 6, 7, 8, 9\n"), 16, 9},
      {"values past a shell line's six", model + "*PART\n2, 1, 0, 0.001\n*ELEMENT_SHELL\n2, 2, 1, 2, 3, 4, 5\n", 23, 7},
      {"a value past the node line's six", replaced(model, "3, 1.0, 1.0, 0.0\n", "3, 1.0, 1.0, 0.0, 0, 0, 7\n"), 8, 7},
      {"a part line of commas", model + "*PART\n,,,\n", 21, 1},
      {"a parameter line without =", model + "*PARAMETER\nfoo 3\n", 21, 0},
      {"text after the keyword of the solid elements", replaced(model, "*ELEMENT_SOLID\n", "*ELEMENT_SOLID junk\n"), 14, 0},
      {"a second title line", model + "*MAT_ELASTIC\n\"steel\"\n\"mild\"\n2, 7800.0, 210.0e9, 0.3\n", 22, 0},
      {"a second title line of a set", model + "*SET_NODE\n\"top\"\n\"upper\"\n10\n5, 6, 7, 8\n", 22, 0},
      {"an expression as an entity type", model + "*INITIAL_VELOCITY\n[1+1], 1, 0.0, 0.0, 1.0\n0.0, 0.0, 0.0\n", 21, 1},
      {"a parameter as an entity type", "*PARAMETER\nkind = 6\n" + model + "*INITIAL_VELOCITY\n%kind, 1, 0.0, 0.0, 1.0\n", 23, 1},
      {"a thermal card id beyond 32 bits", replaced(model, "210.0e9, 0.3", "210.0e9, 0.3, 0, -1e30"), 17, 6},
      {"a damage card id that is a fraction", replaced(model, "210.0e9, 0.3", "210.0e9, 0.3, 2.5"), 17, 5},
      {"two elements in the same place",
       replaced(model, "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n", "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 1, 2, 3, 4, 1, 6, 7, 8, 5\n"), 16, 1},
      // The keyword route took a part of -1 for the part of the element
      // before it: it ran, or died in the store without a line.
      {"an element of part -1", replaced(model, "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n", "1, -1, 1, 2, 3, 4, 5, 6, 7, 8\n"), 15, 2},
      {"an element of part -1 in a deck without parts",
       replaced(replaced(model, "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n", "1, -1, 1, 2, 3, 4, 5, 6, 7, 8\n"), "*PART\n1, 1\n", ""), 15, 2},
      // The keyword route made a tetrahedron of a line of four nodes and a
      // hexahedron of node 0 of one of seven.
      {"an element line of six values", replaced(model, "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n", "1, 1, 1, 2, 3, 4\n"), 15, 0},
      {"an element line of nine values", replaced(model, "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n", "1, 1, 1, 2, 3, 4, 5, 6, 7\n"), 15, 0},
      {"a node line of seven values after an element's ids",
       replaced(model, "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n", "1, 1\n1, 2, 3, 4, 5, 6, 7\n"), 16, 0},
      {"an element's part of a parameter that is no whole number",
       "*PARAMETER\nh = 0.5\n" + replaced(model, "1, 1, 1, 2, 3", "1, %h, 1, 2, 3"), 17, 2},
      {"a node of an element as a fraction", replaced(model, "5, 6, 7, 8\n*MAT", "5, 6, 7, 8.5\n*MAT"), 15, 10},
      {"a word as an entity kind in fixed columns", model + "*INITIAL_VELOCITY\nSI\n", 21, 1},
      // The keyword route's expression reader took 0.9 and 0 for these.
      {"a coordinate ending in an operator", replaced(model, "3, 1.0, 1.0, 0.0", "3, 1.0, 1.0, 0.9-"), 8, 4},
      {"a field reference without its id", replaced(model, "3, 1.0, 1.0, 0.0", "3, 1.0, 1.0, fld"), 8, 4},
      // Elements a generator made are named at the generator's line: the
      // box's element on the deck's element (the keyword route named no line).
      {"a generated element on an element of the deck", model + "*COMPONENT_BOX\n2, 1, 1, 1, 1\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n",
       21, 1},
      {"a node command without a line", model + "*NODE\n", 20, 0},
      {"a solid element command without a line", model + "*ELEMENT_SOLID\n# none\n", 20, 0},
      {"a shell element command without a line", model + "*ELEMENT_SHELL\n*PART\n2, 1, 0, 0.001\n", 20, 0},
      {"an include of an empty binary mesh", model + "*INCLUDE\nempty.kbm\n", 21, 0},
      {"an include of a file the system cannot read", model + "*INCLUDE\n/proc/self/mem\n", 21, 0},
  };
  for (const Case& c : cases) {
    const std::string at = " at line " + std::to_string(c.line) +
                           (c.field > 0 ? "," + std::to_string(c.field) : std::string()) + " in file deck.k\n";
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.what);
      const RunResult r = run_deck(route, c.deck + "*END\n");
      const std::string text = r.out + r.err;
      EXPECT_EQ(r.status, 1) << text;
      EXPECT_EQ(text.find("Normal termination"), std::string::npos) << text;
      // The head of the run's first report names the line (and field); the
      // run's closing lines ("Error termination") are no report.
      size_t error = text.find("Error");
      while (error != std::string::npos && text.compare(error, 17, "Error termination") == 0)
        error = text.find("Error", error + 1);
      const size_t first = std::min(error, text.find("Invalid command"));
      ASSERT_NE(first, std::string::npos) << text;
      const std::string head = text.substr(first, text.find('\n', first) + 1 - first);
      EXPECT_TRUE(head.size() >= at.size() && head.compare(head.size() - at.size(), at.size(), at) == 0)
          << "the first report is not" << at << text;
    }
  }
}

// Decks one route refused and the other ran, or ran otherwise, run alike
// on both routes: empty fields at the end of an element line hold no value,
// and a value in the sixth field of a node line (a node line has five) is
// taken with the warning at its field.
TEST_F(DeckRefusals, SplitDecksRunAlike) {
  const std::string model(kModel);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    for (const char* tail : {", , ,", ",,", ", ", ", ,\t"}) {
      SCOPED_TRACE(std::string("element line ending in \"") + tail + "\"");
      const RunResult r =
          run_deck(route, replaced(model, "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n", "1, 1, 1, 2, 3, 4, 5, 6, 7, 8" + std::string(tail) + "\n") + "*END\n");
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      expect_in(out_file("korvane.info"), "  Mass                        7800.0\n");
    }
    expect_unused_field_taken(run_deck(route, replaced(model, "3, 1.0, 1.0, 0.0\n", "3, 1.0, 1.0, 0.0, 0, 5\n") + "*END\n"), 8, 6);
    // An element line's ids are read as every id field of the deck: a whole
    // number written with a point, an exponent or in hexadecimal, and a
    // parameter (the keyword route refused them as no 32-bit integer).
    struct Written {
      const char* what;
      std::string deck;
    } const written[] = {
        {"a part written 1.0", replaced(model, "1, 1, 1, 2, 3", "1, 1.0, 1, 2, 3")},
        {"a part written 1e0", replaced(model, "1, 1, 1, 2, 3", "1, 1e0, 1, 2, 3")},
        {"a node written 0x8", replaced(model, "5, 6, 7, 8\n*MAT", "5, 6, 7, 0x8\n*MAT")},
        {"a part given by a parameter", "*PARAMETER\np = 1\n" + replaced(model, "1, 1, 1, 2, 3", "1, %p, 1, 2, 3")},
        // A blank line of a node or element command holds nothing (the
        // keyword route read it as node or element 0 and stopped).
        {"a blank line among the nodes", replaced(model, "3, 1.0, 1.0, 0.0\n", "3, 1.0, 1.0, 0.0\n\n")},
        {"a blank line before an element", replaced(model, "*ELEMENT_SOLID\n", "*ELEMENT_SOLID\n\n")},
        {"a node given by an expression of a parameter on the node line",
         "*PARAMETER\np = 1\n" + replaced(model, "1, 1, 1, 2, 3, 4, 5, 6, 7, 8", "1, 1\n1, 2, 3, 4, 5, 6, 7, %p+7")},
    };
    for (const Written& w : written) {
      SCOPED_TRACE(w.what);
      const RunResult r = run_deck(route, w.deck + "*END\n");
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      expect_in(out_file("korvane.info"), "  Mass                        7800.0\n");
    }
    // A 0 there, or nothing, has no effect: no warning.
    for (const char* sixth : {"3, 1.0, 1.0, 0.0, 0, 0.0\n", "3, 1.0, 1.0, 0.0, 0, \n"}) {
      const RunResult r = run_deck(route, replaced(model, "3, 1.0, 1.0, 0.0\n", sixth) + "*END\n");
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(unused_field_warnings(r.out + r.err, out_file("korvane.err")), 0) << sixth << r.out;
    }
  }
}

// A chain of includes, each file including the next, reads as deep as 200
// files on both routes (the keyword route stopped at its 79th); one deeper
// stops at the include's line with the limit named.
TEST_F(DeckRefusals, IncludeChainsReadTwoHundredFilesDeep) {
  auto chain = [&](int files) {
    for (int i = 1; i < files; ++i) write("i" + std::to_string(i) + ".k", "*INCLUDE\ni" + std::to_string(i + 1) + ".k\n");
    write("i" + std::to_string(files) + ".k", "*TIME\n1.0e-5\n");
    std::string model(kModel);
    return replaced(model, "*TIME\n1.0e-5\n", "") + "*INCLUDE\ni1.k\n*END\n";
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    // The deck and 199 files below it.
    const RunResult deep = run_deck(route, chain(199));
    EXPECT_EQ(deep.status, 0) << deep.out << deep.err;
    const RunResult deeper = run_deck(route, chain(200));
    EXPECT_EQ(deeper.status, 1) << deeper.out << deeper.err;
    expect_in(deeper.out + deeper.err, " at line 2 in file i199.k\n");
    expect_in(deeper.out + deeper.err, "includes nested deeper than 200 levels (file i200.k)");
    for (int i = 1; i <= 200; ++i) std::remove((dir_ / ("i" + std::to_string(i) + ".k")).c_str());
  }
}

// A binary include that is no file (a device) stops at the command's line
// when it is read; one that no reader takes (a file of bytes) stops there
// once the model is set up, in a model check as in the run.
TEST_F(DeckRefusals, BinaryIncludesNothingReadsStopAtTheirLine) {
  write("bytes.bin", std::string("\x07\x00\x00\x00not a record file\x07\x00\x00\x00", 25));
  struct Case {
    const char* file;
    const char* message;
  } const cases[] = {
      {"/dev/zero", " Can not read input\n '/dev/zero' is not a regular file"},
      {"bytes.bin", " *INCLUDE_BINARY file is not used\n 'bytes.bin'"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases)
      for (const char* check : {"", "m=1"}) {
        SCOPED_TRACE(std::string(route.label) + ", " + c.file + ", " + check);
        const RunResult r = run_deck(route, std::string(kModel) + "*INCLUDE_BINARY\n" + c.file + "\n*END\n", "", check);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        expect_in(r.out, std::string(" Error in command *INCLUDE_BINARY at line 21,1 in file deck.k\n") + c.message);
      }
}

// Deck lines of any length are read whole on both routes (the keyword
// route refused every line past 160 columns as a fault of *PARAMETER): a
// padded material line, a set line of 64 ids; a title longer than its
// command keeps is cut with the warning at its line; a text longer than its
// field holds (an expression of 175 characters) stops at its field with the
// command, its length and the field's width.
TEST_F(DeckRefusals, LongLinesAreReadWhole) {
  const std::string model(kModel);
  const std::string blanks(100, ' ');
  std::string ids;
  for (int k = 0; k < 64; ++k) ids += (k ? ", " : "") + std::to_string(1 + k % 8);
  ASSERT_GT(ids.size(), 160u);
  std::string expression;
  for (int k = 0; k < 22; ++k) expression += (k ? "+" : "") + std::string("0.001*t");
  ASSERT_EQ(expression.size(), 175u);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const std::string padded = replaced(model, "1, 7800.0, 210.0e9, 0.3", "1," + blanks + " 7800.0," + blanks + " 210.0e9, 0.3");
    RunResult r = run_deck(route, padded + "*END\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "  Mass                        7800.0\n");
    r = run_deck(route, model + "*SET_NODE\n10\n" + ids + "\n*OUTPUT_NODE\nNS, 10\n*END\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(out_file("node.out").find("#$ Node id"), out_file("node.out").find("#$")) << out_file("node.out");
    const std::string title(161, 'T');
    r = run_deck(route, model + "*COMPONENT_BOX\n\"" + title + "\"\n2, 1, 2, 2, 2\n2.0, 0.0, 0.0, 3.0, 1.0, 1.0\n*END\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.err"), "#W#COMPONENT_BOX#deck.k#21,1#Title longer than the command keeps: cut to its width: "
                                        "161 characters; the command keeps 160#");
    r = run_deck(route, model + "*FUNCTION\n5, 0, 0, 0, 0, 0\n" + expression + "\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, fcn(5)\n*END\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out, " Error in command *FUNCTION at line 22,1 in file deck.k\n Text longer than its field holds\n"
                     " field 1: 175 characters; the field holds 160\n");
  }
}

// The parameter table's limit is named when a deck goes past it.
TEST_F(DeckRefusals, TooManyParametersNameTheLimit) {
  std::string deck = "*PARAMETER\n";
  for (int i = 0; i < 100001; ++i) deck += "p" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  deck += std::string(kModel) + "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    EXPECT_EQ(r.status, 1);
    expect_in(r.out, " Error in command *PARAMETER at line 100001 in file deck.k\n"
                     " Too many parameters: the parameter table holds at most 100000 entries");
  }
}

// The parameter-range commands are not available: whatever their lines
// hold, the deck stops with the refusal that names the command at its
// keyword line, not with a fault of a parameter definition.
TEST_F(DeckRefusals, ParameterRangeCommandsAreRefusedBeforeTheirLinesAreRead) {
  const char* const cases[] = {
      "*PARAMETER_RANGE_DISCRETE\n1\n0.5, a\n",
      "*PARAMETER_RANGE_DISCRETE\n1\n0.5, 1.5\n",
      "*PARAMETER_RANGE_CONTINUOUS\n1\n0.0, b, 2.0\n",
      "*PARAMETER_RANGE_BOOL\nq = 2\n",
  };
  for (const char* c : cases) {
    const std::string command = std::string(c).substr(1, std::string(c).find('\n') - 1);
    const std::string deck = std::string(kModel) + "*PARAMETER\nt = 1.0e-5\n" + c + "*END\n";
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(command + ", " + route.label);
      const RunResult r = run_deck(route, deck);
      EXPECT_EQ(r.status, 1);
      expect_in(r.out, " Error: Commands not available in this build:\n   *" + command + " at line 22 in file deck.k\n");
      EXPECT_EQ(r.out.find("*PARAMETER at line"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Invalid expression"), std::string::npos) << r.out;
    }
  }
}

// A termination function of *TIME ends the run on both routes (the keyword
// route took the reference for a negative end time and stopped with 830).
TEST_F(DeckRefusals, TerminationFunctionEndsTheRunOnBothRoutes) {
  const std::string deck = replaced(std::string(kModel), "*TIME\n1.0e-5\n", "*TIME\nfcn(77)\n") +
                           "*CURVE\n77\n0.0, 0.0\n1.0e-5, 0.0\n2.0e-5, 1.0\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "  Termination function        77\n");
  }
}

}  // namespace
