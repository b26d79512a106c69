// End-to-end: deck values reach the model whole on both deck routes, refused
// input stops with its message, and the program's own services are in place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

// One unit hexahedron of part 1 (nodes 1 to 8) and a free node 9 at x = 2.
const char* const kModel =
    "*UNIT_SYSTEM\nSI\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n"
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n"
    "5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n9, 2.0, 0.0, 0.0\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n";

class DeckValues : public DeckRunTest {
 protected:
  // Runs deck.k: the given head, a *TIME unless the head has one, the
  // model, the tail and *END.
  RunResult run(const Route& route, const std::string& head, const std::string& tail = "",
                const std::string& program = "") const {
    std::string deck = head;
    if (head.find("*TIME") == std::string::npos) deck += "*TIME\n1.0e-4\n";
    return run_deck(route, deck + kModel + tail + "*END\n", program);
  }
  std::string report() const { return out_file("korvane.info"); }
};

// The number after the label on the report line that starts with it.
double report_value(const std::string& report, const std::string& label) {
  const size_t at = report.find("\n" + label);
  if (at == std::string::npos) return -1e300;
  return std::strtod(report.c_str() + at + 1 + label.size(), nullptr);
}

// Item: a set line holds any number of ids (never cut): nine ids on one
// line reach the set as the same ids over two lines do.
TEST_F(DeckValues, SetLinesKeepEveryId) {
  struct Case {
    const char* command;
    const char* one_line;
    const char* two_lines;
    const char* report;  // set echo
  } cases[] = {
      {"*SET_NODE", "4\n1, 2, 3, 4, 5, 6, 7, 8, 9\n", "4\n1, 2, 3, 4, 5, 6, 7, 8\n9\n",
       "  SET ID                      4\n  TITLE                       \n  Number of nodes             9\n"},
      {"*SET_ELEMENT", "3\n1, 1, 1, 1, 1, 1, 1, 1, 1\n", "3\n1, 1, 1, 1, 1, 1, 1, 1\n1\n", "  SET ID                      3\n"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ", " + c.command + ": " + c.one_line);
      RunResult r = run(route, "", std::string(c.command) + "\n" + c.two_lines);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string split = report();
      expect_in(split, c.report);
      r = run(route, "", std::string(c.command) + "\n" + c.one_line);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string whole = report();
      const size_t a = split.find(c.report), b = whole.find(c.report);
      ASSERT_NE(b, std::string::npos) << whole;
      EXPECT_EQ(whole.substr(b, whole.find("\n\n", b) - b), split.substr(a, split.find("\n\n", a) - a));
    }
  }
}

// Item: one meaning for an expression. The end time given as the parameter
// over 1000 plus 0.01 shows the value the run used; the parameter echo shows
// the same value.
TEST_F(DeckValues, ExpressionPrecedenceIsTheSameInTheRunAndInItsReport) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"2^3^2/1000", 0.064}, {"-2^2", 4.0},     {"2*3^2", 18.0},  {"-(2)^2", -4.0},   {"1-2^2+4", 1.0},
      {"-2^2+1", 5.0},       {"3 - -2^2", 7.0}, {"(-2^2)+5", 1.0}, {"0.5*2^2^2", 8.0}, {"2^(1+1)^2/10", 1.6},
      {"3*-2^2", -12.0},     {"6/-2^2", -1.5},  {"2^1^3^2", 64.0},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": t = " + c.text);
      const RunResult r = run(route, std::string("*PARAMETER\nt = ") + c.text + "\n*TIME\n%t/1000 + 0.02\n");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string info = report();
      const double end = report_value(info, "  Termination time");
      EXPECT_NEAR(end, c.value / 1000 + 0.02, 1e-12) << "end time of the run";
      const double echoed = report_value(info, "  t    ");
      EXPECT_NEAR(echoed, c.value, 1e-9) << "value in [ COMMAND FILE PARAMETERS ]";
    }
  }
}

// Item: parameter element indices outside 1..20 are refused on both routes.
TEST_F(DeckValues, ParameterIndexOutsideOneToTwentyIsRefused) {
  struct Case {
    const char* line;
    bool accepted;
  } cases[] = {{"a(0) = 5", false}, {"a(21) = 5", false}, {"a(1) = 5", true}, {"a(20) = 5", true}};
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.line);
      const RunResult r = run(route, std::string("*PARAMETER\n") + c.line + "\n");
      if (c.accepted) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
      } else {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        expect_in(r.out + r.err, "PARAMETER at line 2");
        EXPECT_EQ(report().find("\n  a "), std::string::npos) << "no parameter a is defined";
      }
    }
  }
}

// Item: nan or inf in a parameter's expression, a vector element or a
// scalar, stops at its line with the message that it is not a finite
// number and the value; the readers took them for unknown names ("Invalid
// expression", "Failed to compile expression"). A name that only starts
// with nan stays an unknown name.
TEST_F(DeckValues, NonFiniteParameterValuesAreNamedAtTheirLine) {
  struct Case {
    const char* line;
    const char* message;
    const char* shown;  // the value as the message shows it
  } cases[] = {
      {"v = [1.0, nan, 3.0]", "Value is not a finite number", "nan"},
      {"v = [1.0, -INF, 3.0]", "Value is not a finite number", "INF"},
      {"x = nan", "Value is not a finite number", "nan"},
      {"x = 2*inf", "Value is not a finite number", "2*inf"},
      {"x = [infinity]", "Value is not a finite number", "infinity"},
      {"v = [1.0, nanx, 3.0]", "Invalid expression", "nanx"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.line);
      const RunResult r = run(route, std::string("*PARAMETER\n") + c.line + "\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      expect_in(text, c.message);
      expect_in(text, c.shown);
      EXPECT_TRUE(text.find("PARAMETER at line 2 ") != std::string::npos ||
                  text.find("at line 2,1 in file deck.k") != std::string::npos)
          << text;
      if (std::string(c.message) != "Invalid expression") {
        EXPECT_EQ(text.find("Invalid expression"), std::string::npos) << text;
        EXPECT_EQ(text.find("Failed to compile"), std::string::npos) << text;
      }
    }
  }
}

// The dimension of a parameter (the field after its description) is a
// number, a quantity word or an expression on both routes: text that is none
// of them stops at its line and field with the text (the keyword route took
// it without reading it), and the parameter keeps its value when the field
// reads.
TEST_F(DeckValues, AParameterDimensionThatDoesNotReadStopsAtItsField) {
  struct Case {
    const char* dimension;
    bool taken;
  } cases[] = {
      {"abc", false}, {"2 +* 3", false}, {"3", true}, {"3, m", true}, {"1 + 2", true}, {"length", true}, {"", true},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": dimension " + c.dimension);
      const RunResult r = run(route, std::string("*PARAMETER\nt = 2.5, \"end time\", ") + c.dimension +
                                         "\n*TIME\n%t/1000 + 0.02\n");
      const std::string text = r.out + r.err;
      if (c.taken) {
        ASSERT_EQ(r.status, 0) << text;
        EXPECT_NEAR(report_value(report(), "  t    "), 2.5, 1e-12) << "value in [ COMMAND FILE PARAMETERS ]";
        continue;
      }
      EXPECT_EQ(r.status, 1) << text;
      expect_in(text, "at line 2,3 in file deck.k");
      const std::string at = text.substr(std::min(text.find("at line 2,3"), text.size()), 300);
      expect_in(at, c.dimension);
    }
  }
}

// A material object's calibration and revision numbers are whole numbers on
// both routes: a fraction stops at its field with the value and the range
// (the keyword route rounded it in silence before it reached the object
// library), and the same number written as a real is taken.
TEST_F(DeckValues, AMaterialObjectsCalibrationAndRevisionAreWholeNumbers) {
  fs::copy_file(KORVANE_BINARY, dir_ / "korvane", fs::copy_options::overwrite_existing);
  fs::copy_file(KORVANE_ROZUR_STUB, dir_ / "librozur.so", fs::copy_options::overwrite_existing);
  const std::string program = (dir_ / "korvane").string();
  struct Case {
    const char* line;
    int field;
    const char* name;
    const char* value;
  } cases[] = {
      {"\"armour_steel\", 5, @, 0", 3, "calibration", "2.5"},
      {"\"armour_steel\", 5, 0, @", 4, "revision", "0.5"},
  };
  const int line = 1 + std::count(kModel, kModel + std::strlen(kModel), '\n') + 3;
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.name);
      std::string object = c.line;
      const size_t mark = object.find('@');
      const RunResult refused =
          run(route, "", "*MAT_OBJECT\n" + object.replace(mark, 1, c.value) + "\n", program);
      EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
      const std::string text = refused.out + refused.err;
      expect_in(text, "at line " + std::to_string(line) + "," + std::to_string(c.field) + " in file deck.k");
      expect_in(text, "Value outside the range of its field");
      expect_in(text, "field " + std::to_string(c.field) + " (" + c.name + ") = " + c.value);
      object = c.line;
      const RunResult taken = run(route, "", "*MAT_OBJECT\n" + object.replace(mark, 1, "1.0") + "\n", program);
      EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
    }
  }
}

// Item: an initial velocity given as a function of the initial position reads
// X, Y, Z (and x, y, z) of each node.
TEST_F(DeckValues, InitialVelocityFunctionsReadTheNodePosition) {
  struct Case {
    const char* function;
    double at_node_2, at_node_7;  // nodes at (1, 0, 0) and (1, 1, 1)
  } cases[] = {{"X + 2*Y + 3*Z", 1.0, 6.0}, {"10*Z - x", -1.0, 9.0}, {"Y*Y + 4", 4.0, 5.0}};
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.function);
      const RunResult r = run(route, "",
                              std::string("*FUNCTION\n5, 0, 0, 0, 0, 0\n") + c.function +
                                  "\n*INITIAL_VELOCITY\nP, 1, fcn(5), 0.0, crv(5)\n*OUTPUT_NODE\nN, 2\nN, 7\n");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto rows = text_series_rows(out_file("node.out"));
      ASSERT_GE(rows.size(), 2u);
      for (size_t k = 0; k < 2; ++k) {
        const double want = rows[k][1] == 2.0 ? c.at_node_2 : c.at_node_7;
        EXPECT_NEAR(rows[k][8], want, 1e-12) << "vx of node " << rows[k][1];
        EXPECT_NEAR(rows[k][10], want, 1e-12) << "vz of node " << rows[k][1];
      }
    }
  }
}

// Item: the parts keep their energies in single precision. An initial
// velocity within its field's range whose kinetic energy is beyond the
// largest real they hold (the unit cube of 7800 kg at 4e17 m/s: 6.2e38 J)
// ran at status 0 with an infinite part energy in part.out; it stops before
// the first step on both routes and both paths, at the node that carries
// the most of it. Just below it the cube runs.
TEST_F(DeckValues, InitialKineticEnergyBeyondTheLargestRealStopsTheStart) {
  struct Case {
    const char* vx;
    const char* shown;  // empty: the run goes on
  } cases[] = {
      {"1e18", "kinetic energy 4.8750E+38, above 3.4E+38"},
      {"4e17", "kinetic energy of the model 6.2400E+38, above 3.4E+38; this node's 7.8000E+37"},
      {"1e17", ""},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      for (const char* path : {"", "--gpu 0"}) {
        SCOPED_TRACE(std::string(route.label) + " " + path + ": vx = " + c.vx);
        const RunResult r = run_deck(route,
                                     std::string("*TIME\n1.0e-4\n") + kModel + "*INITIAL_VELOCITY\nP, 1, " + c.vx +
                                         ", 0.0, 0.0\n0, 0, 0, 0, 0, 0\n*END\n",
                                     "", path);
        if (c.shown[0] == '\0') {
          EXPECT_EQ(r.status, 0) << r.out << r.err;
          EXPECT_EQ(out_file("part.out").find("Infinity"), std::string::npos);
          continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        expect_in(r.out, "Error: The start state is not finite: the run cannot start");
        expect_in(r.out, "node ID 1, part ID 1, at time 0.0000E+00, step 0");
        expect_in(r.out, c.shown);
      }
    }
  }
}

// Items: a logical expression reference and an entity kind given as its
// integer code. No command defines logical expressions; both routes take
// entity kinds as tokens only (the keyword route checks the fields its
// command's structure marks as kinds before its line rewriting).
TEST_F(DeckValues, EntityReferencesOfUndefinedKindsAndIntegerCodes) {
  struct Case {
    const char* tail;
    const char* reader_message;   // deck reader route
    const char* keyword_message;  // keyword route; empty: accepted
  } cases[] = {
      {"*INITIAL_VELOCITY\nLE, 5, 1.0, 0.0, 0.0\n",
       " Error in command *INITIAL_VELOCITY at line 24,2 in file deck.k\n Invalid logical expression ID (5)\n",
       " Error in command *INITIAL_VELOCITY at line 24,2 in file deck.k\n Invalid logical expression ID (5)\n"},
      {"*INITIAL_VELOCITY\n6, 1, 1.0, 0.0, 0.0\n", "Invalid entity type (11): '6' names no entity kind in command *INITIAL_VELOCITY",
       " Error at line 24 in file deck.k\n Entity kind given as a number: write its token (N, NS, E, ES, P, PS, G, "
       "GS, ...)\n 6, 1, 1.0, 0.0, 0.0\n ^\n"},
      // In fixed columns too (the keyword route took the code and ran).
      {"*INITIAL_VELOCITY\n         6         1       0.0       0.0       1.0\n",
       "Invalid entity type (11): '6' names no entity kind in command *INITIAL_VELOCITY",
       " Error at line 24 in file deck.k\n Entity kind given as a number"},
      {"*INITIAL_VELOCITY\n6\n", "Invalid entity type (11): '6' names no entity kind in command *INITIAL_VELOCITY",
       " Error at line 24 in file deck.k\n Entity kind given as a number"},
      {"*OUTPUT_ELEMENT\n4, 1\n", "Invalid entity type (11): '4' names no entity kind in command *OUTPUT_ELEMENT",
       " Error at line 24 in file deck.k\n Entity kind given as a number"},
      {"*OUTPUT\n1.0e-4, 1.0e-5\n0, 0, 7, 1, 0\n", "Invalid entity type (11): '7' names no entity kind in command *OUTPUT",
       " Error at line 25 in file deck.k\n Entity kind given as a number"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.tail);
      const RunResult r = run(route, "", c.tail);
      const char* message = route.option[0] == '\0' ? c.reader_message : c.keyword_message;
      if (message[0] == '\0') {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
      } else {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        expect_in(r.out + r.err, message);
      }
    }
  }
  // The token 0 names a node on both routes.
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, "", "*OUTPUT_NODE\n0, 7\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = text_series_rows(out_file("node.out"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][1], 7.0);
  }
}

// Item: a deck function written in Python gives the same values as the
// function in the expression language, in the sandboxed worker and in the
// solver's own interpreter (there the deck code runs restricted and math is
// given, not imported).
TEST_F(DeckValues, PythonFunctionMatchesTheExpressionLanguage) {
  const std::string tail = "*INITIAL_VELOCITY\nP, 1, fcn(5), 0.0, crv(5)\n*OUTPUT_NODE\nN, 2\nN, 7\n";
  const std::string code = "*SCRIPT_PYTHON_CODE\nlib.py\nimport math\ndef lift(x, y, z):\n"
                           "    return x + 2*y + 3*z + math.sqrt(z + 1)\n";
  const bool restricted = fs::is_directory(fs::path(KORVANE_BINARY).parent_path() / "pylibs" / "RestrictedPython") ||
                          std::getenv("CI") != nullptr;
  for (const char* mode : {"sandboxed", "unrestricted"}) {
    if (!restricted && mode[0] == 'u') continue;  // RestrictedPython not installed beside the program
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(mode) + ", " + route.label);
      const RunResult ref = run(route, "*FUNCTION\n5, 0, 0, 0, 0, 0\nX + 2*Y + 3*Z + sqrt(Z + 1)\n", tail);
      ASSERT_EQ(ref.status, 0) << ref.out << ref.err;
      const auto want = text_series_rows(out_file("node.out"));
      setenv("KORVANE_PYTHON_MODE", mode, 1);
      const RunResult py = run(route, code + "*FUNCTION\n5, 0, 0, 0, 0, 0\nlib.lift(X, Y, Z)\n", tail);
      unsetenv("KORVANE_PYTHON_MODE");
      ASSERT_EQ(py.status, 0) << py.out << py.err;
      const auto got = text_series_rows(out_file("node.out"));
      ASSERT_EQ(got.size(), want.size());
      ASSERT_GE(got.size(), 2u);
      for (size_t k = 0; k < got.size(); ++k)
        for (size_t j : {1, 8, 10}) EXPECT_NEAR(got[k][j], want[k][j], 1e-12) << "row " << k << " column " << j;
    }
  }
}

// Item: script failures and escapes stop the run with the engine's message;
// the disabled mode refuses every module.
TEST_F(DeckValues, PythonFailuresStopTheRun) {
  const std::string call = "*FUNCTION\n5, 0, 0, 0, 0, 0\nlib.lift(X)\n*INITIAL_VELOCITY\nP, 1, fcn(5), 0.0, 0.0\n";
  struct Case {
    const char* body;
    const char* mode;  // KORVANE_PYTHON_MODE, empty for the default
    const char* message;
  } cases[] = {
      {"    raise ValueError('no lift')\n", "", "ValueError: no lift"},
      {"    return len(open('/etc/passwd').read())\n", "", "outside the sandbox"},
      {"    import socket\n    return 1\n", "", "not available in the sandbox"},
      {"    import os\n    return os.system('true')\n", "", "os.system refused"},
      {"    return 'text'\n", "", "unsupported type str"},
      {"    return x\n", "disabled", "Python scripting is disabled (--python-mode disabled)"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.body);
      if (*c.mode) setenv("KORVANE_PYTHON_MODE", c.mode, 1);
      const RunResult r = run(route, "*SCRIPT_PYTHON_CODE\nlib.py\ndef lift(x):\n" + std::string(c.body) + call);
      unsetenv("KORVANE_PYTHON_MODE");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out + r.err, c.message);
      EXPECT_EQ(r.out.find("Termination at time"), std::string::npos) << "the run never starts";
    }
  }
  // Module files must lie inside the working folder.
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, "*SCRIPT_PYTHON\n/etc/lift.py\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out + r.err, "Python sandbox path is outside the working directory: /etc/lift.py");
  }
  // A script function whose module is never registered.
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, call);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out + r.err, "sandboxed Python worker is not running");
  }
}

// Item: the object library serves the deck reader route as it serves the
// keyword route (the program finds librozur.so beside itself).
TEST_F(DeckValues, ObjectCommandsAreExpandedOnBothRoutes) {
  fs::copy_file(KORVANE_BINARY, dir_ / "korvane", fs::copy_options::overwrite_existing);
  fs::copy_file(KORVANE_ROZUR_STUB, dir_ / "librozur.so", fs::copy_options::overwrite_existing);
  const std::string program = (dir_ / "korvane").string();
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, "",
                            "*OBJECT\n\"cube\", 1, 1\n1, 1, 1, 100\n0, 0, 0, 5, 0, 0\n"
                            "*OUTPUT_NODE\nN, 101\nN, 102\n",
                            program);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = text_series_rows(out_file("node.out"));
    ASSERT_GE(rows.size(), 2u);
    // The object's nodes (1, 0, 0) and (0, 2, 0), ids moved by 100, placed 5 along x.
    EXPECT_EQ(rows[0][1], 101.0);
    EXPECT_EQ(rows[0][2], 6.0);
    EXPECT_EQ(rows[1][1], 102.0);
    EXPECT_EQ(rows[1][2], 5.0);
    EXPECT_EQ(rows[1][3], 2.0);
  }
}

// An object's parameter reaches the library with its digits on both routes:
// the library's node lies at x = the parameter's value. Six decimals gave
// the library 0.000000 for 3e-7 on the deck reader route, sixteen gave it
// 0.0000000000000000 for 1e-20 on the keyword route.
TEST_F(DeckValues, ObjectParametersReachTheLibraryWithTheirDigits) {
  fs::copy_file(KORVANE_BINARY, dir_ / "korvane", fs::copy_options::overwrite_existing);
  fs::copy_file(KORVANE_ROZUR_STUB, dir_ / "librozur.so", fs::copy_options::overwrite_existing);
  const std::string program = (dir_ / "korvane").string();
  for (const char* x : {"1.0e-20", "3.0e-7", "-2.5", "1.2345678e30", "2 * 1.5e-9"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": x = " + x);
      const RunResult r = run(route, "",
                              "*OBJECT\n\"echo\", 1, 1\n1, 1, 1, 100\n0, 0, 0, 0, 0, 0\n1, 0, 0, 0, 1, 0\nx = " +
                                  std::string(x) + "\n*OUTPUT_NODE\nN, 101\n",
                              program);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto rows = text_series_rows(out_file("node.out"));
      ASSERT_GE(rows.size(), 1u);
      EXPECT_EQ(rows[0][1], 101.0);
      const double value = std::string(x) == "2 * 1.5e-9" ? 3.0e-9 : std::strtod(x, nullptr);
      EXPECT_NEAR(rows[0][2], value, 1e-4 * std::fabs(value)) << "the node of the library";
    }
}

// Item: the dump written at the end of a run has its result archive beside
// it, and no warning says otherwise.
TEST_F(DeckValues, DumpIsArchived) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "out/korvane_database01.bin")) << "the dump is written";
    EXPECT_TRUE(fs::exists(dir_ / "out/korvane_database01.dat")) << "the archive is written";
    EXPECT_EQ(out_file("korvane.err").find("Result archive"), std::string::npos) << out_file("korvane.err");
  }
}

// Item: the deck reader's signed-volume check runs only for elements whose
// part and nodes exist.
TEST_F(DeckValues, VolumeCheckNeedsPartAndNodes) {
  struct Case {
    const char* element;
    const char* reported;
    bool collapsed_warning;
  } cases[] = {
      {"2, 7, 1, 4, 3, 2, 5, 8, 7, 6", "Missing PART id 7 referenced by element id 2", false},
      {"2, 1, 1, 4, 3, 2, 5, 8, 7, 66", "Missing NODE id 66 referenced by element id 2", false},
      {"2, 1, 1, 4, 3, 2, 5, 8, 7, 6", "Collapsed element id 2 (linear hexahedron)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    const RunResult r = run(kRoutes[0], "", std::string("*ELEMENT_SOLID\n") + c.element + "\n");
    EXPECT_NE(r.status, 0);
    expect_in(r.out + r.err, c.reported);
    EXPECT_EQ((r.out + r.err).find("Collapsed element") != std::string::npos, c.collapsed_warning);
  }
}

// Item: messages name the offending value and count lines from 1.
TEST_F(DeckValues, MessagesNameTheValue) {
  write("sub.k", "*NODE\n20, 0.0, 0.0, 5.0\n");
  struct Case {
    const char* tail;
    const char* reader;   // deck reader route
    const char* keyword;  // keyword route
  } cases[] = {
      {"*INITIAL_VELOCITY\nP, 1, fcn(9), 0.0, 0.0\n",
       " Error in command *INITIAL_VELOCITY at line 24,3 in file deck.k\n Invalid curve/function ID (9)\n",
       " Error in command *INITIAL_VELOCITY at line 24,3 in file deck.k\n Invalid curve/function ID (9)\n"},
      {"*OUTPUT_NODE\nN, 77\n", " Invalid node ID (77)\n", " Invalid node ID (77)\n"},
      {"*OUTPUT_ELEMENT\nE, 55\n", " Invalid element ID (55)\n", " Invalid element ID (55)\n"},
      {"*OUTPUT_NODE\nNS, 8\n", " Invalid node set ID (8)\n", " Invalid node set ID (8)\n"},
      {"*OUTPUT_NODE\nN, 9, 4\n",
       "Error at line 24,3 in file deck.k\nValue outside the range of its field (15750): field 3 (recorded motion) = 4; "
       "allowed: an integer in {0, 1, 2, 3}",
       " Error in command *OUTPUT_NODE at line 24,3 in file deck.k\n Value outside the range of its field\n"
       " field 3 (recorded motion) = 4; allowed: an integer in {0, 1, 2, 3}\n"},
      {"*INCLUDE\nnot_there.k\n", "Error at line 24 in file ", " Error in command *INCLUDE at line 24 in file deck.k\n"},
      {"*ELEMENT_SOLID\n3, 1, 1, 2, 3, 4, 5, 6, 7\n",
       "Invalid number of elements in line 1 for command ELEMENT_SOLID: 9 values", "ELEMENT_SOLID"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.tail);
      const RunResult r = run(route, "", c.tail);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out + r.err, route.option[0] == '\0' ? c.reader : c.keyword);
    }
  }
  // The deck reader names the missing file after the including line.
  const RunResult r = run(kRoutes[0], "", "*INCLUDE\nnot_there.k\n");
  expect_in(r.out + r.err, "deck.k\nCould not open file not_there.k\n");
}

// The units section of a run report: the labels of mass, distance, time and
// temperature.
std::string units_section(const std::string& report) {
  const size_t at = report.find("[ UNITS ]");
  if (at == std::string::npos) return {};
  return report.substr(at, report.find("\n\n", report.find("  Mass", at)) - at);
}

// Item: both routes read a unit system by every name it has, in either
// case, and refuse the same other names.
TEST_F(DeckValues, EveryUnitSystemNameIsReadAlikeOnBothRoutes) {
  struct System {
    const char* compact;
    const char* slash;  // empty: none
    const char* mass;   // the mass label it sets
  };
  const System systems[] = {{"SI", "M/KG/S", "kg"},       {"MMTONS", "MM/TON/S", "ton"}, {"CMGUS", "CM/G/US", "g"},
                            {"IPS", "", "slinch"},         {"MMKGMS", "MM/KG/MS", "kg"},  {"CMGS", "CM/G/S", "g"},
                            {"MMGMS", "MM/G/MS", "g"},     {"MMMGMS", "MM/MG/MS", "mg"}};
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  auto with_units = [](const std::string& name) {
    std::string deck = kModel;
    deck.replace(deck.find("SI\n"), 3, name + "\n");
    return deck;
  };
  for (const System& u : systems) {
    std::string reference;
    for (const std::string& name : {std::string(u.compact), std::string(u.slash)}) {
      if (name.empty()) continue;
      for (const std::string& written : {name, lower(name)}) {
        for (const Route& route : kRoutes) {
          SCOPED_TRACE(std::string(route.label) + ": " + written);
          const RunResult r = run_deck(route, "*TIME\n1.0e-4\n" + with_units(written) + "*END\n");
          ASSERT_EQ(r.status, 0) << r.out << r.err;
          const std::string section = units_section(report());
          expect_in(section, "  Mass                        " + std::string(u.mass) + "\n");
          if (reference.empty()) reference = section;
          EXPECT_EQ(section, reference) << "the same system by every name on every route";
        }
      }
    }
  }
  for (const char* name : {"MM/KG/S", "M/KG/MS", "SI/X", "MM"}) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + name);
      const RunResult r = run_deck(route, "*TIME\n1.0e-4\n" + with_units(name) + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out + r.err, "nknown unit system");
      expect_in(r.out + r.err, "MMMGMS");
    }
  }
}

}  // namespace
