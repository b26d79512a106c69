// End-to-end sweep: every numeric field of the field facts table takes 0,
// -1, nan, inf, 1e300 and 2147483648 in turn (each value on one of the two
// deck routes, the routes taking turns from field to field), and every field
// of whole numbers (a count, an index or a flag) takes 2.5 on both routes,
// which must stop with the range message at its field. The base deck
// of a command is the smallest self-contained deck of tests/decks that holds
// it, or else one made here: a block of two hexahedra with the ids commands
// name (parts, sets, a curve, a geometry, a coordinate system, a path, a
// table) and the command with its fields at their defaults, run for a few
// steps; a command that needs more (a gas grid, a particle domain, an
// assessment, a second material) takes its companion commands and data
// lines from a table. The object commands run on a copy of the program
// beside the stand-in object library; the material object's own numeric
// fields come from the manual's table of the fields the commands read
// themselves. Every case either sets up sanely
// (no signal, no hang, no value that is not a number in the run report) or
// stops with a numbered message at the data line of the value; a value in a
// field no model reads sets up with the warning at its line and field when
// the store keeps it, and stops at its data line when not. A command
// whose feature is not built is not swept: its deck must stop with the one
// message that names it at its keyword line.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input_parser/keyword_catalogue.h"
#include "input_parser/keyword_fields.h"
#include "solver/deck/keyword.h"
#include "tests/main/run_binary.h"
#include "tests/support/deck_text.h"

namespace fs = std::filesystem;

namespace {

// A run stops at a value with status 1, or with 2 where the set-up goes on
// to report the rest of the deck before it ends.
bool stopped(int status) { return status == 1 || status == 2; }

const char* const kValues[] = {"0", "-1", "nan", "inf", "1e300", "2147483648"};
const char* const kRouteOptions[] = {"", "--disable-new-parser"};
const char* const kRouteNames[] = {"deck reader", "keyword route"};

using deck_text::ignorable;
using deck_text::keyword_of;
using deck_text::lines_of;
using deck_text::upper;

// Fields of a data line: comma separated, or columns of ten.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  const bool commas = line.find(',') != std::string::npos;
  if (commas || line.size() <= 15) {
    std::string cur;
    int depth = 0;
    bool quote = false;
    for (char c : line) {
      if (c == '"') quote = !quote;
      if (!quote && (c == '(' || c == '[')) ++depth;
      if (!quote && (c == ')' || c == ']')) --depth;
      if (c == ',' && depth == 0 && !quote) {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (cur.find_first_not_of(" \t") != std::string::npos || commas) out.push_back(cur);
  } else {
    for (size_t at = 0; at < line.size(); at += 10) out.push_back(line.substr(at, 10));
  }
  for (auto& f : out) {
    const size_t a = f.find_first_not_of(" \t"), b = f.find_last_not_of(" \t");
    f = a == std::string::npos ? std::string() : f.substr(a, b - a + 1);
  }
  while (!out.empty() && out.back().empty() && !commas) out.pop_back();
  return out;
}

// A deck of tests/decks with the command, the index of its data line for
// the record line, and the line itself.
struct Base {
  std::string text;
  std::vector<std::string> lines;
  size_t keyword_line = 0;
  bool generated = false;  // made here: runs a few steps, not the set-up alone
  std::string options;     // further command-line options of its runs
  bool object_library = false;  // run by the copy of the program beside the stand-in object library
  bool not_built = false;       // a command whose feature is not built: the deck stops at its keyword line
  fs::path source;              // the deck file, or empty for a made deck
};

struct Case {
  const input_parser::FieldFacts* facts;
  const Base* base;
  size_t line_index;  // 0-based in base->lines
  int route;
  const char* value;
  bool must_stop = false;  // a fraction in a count, an index or a flag: the range message at its field
};

// The fraction each field of whole numbers takes on both routes.
const char* const kFraction = "2.5";

// The index of the data line that holds the record line, or npos.
size_t record_line(const Base& b, const input_parser::CommandProperties& p, int line) {
  std::vector<size_t> data;
  for (size_t i = b.keyword_line + 1; i < b.lines.size(); ++i) {
    const std::string& l = b.lines[i];
    if (ignorable(l)) continue;
    if (l[0] == '*' || l[0] == '~') break;
    data.push_back(i);
  }
  size_t k = 0;
  // A title is a line of one quoted text (a quoted first field of a data
  // line, as an object's identifier, is data).
  if (p.has_title && k < data.size()) {
    const std::string& l = b.lines[data[k]];
    const size_t a = l.find_first_not_of(" \t"), e = l.find_last_not_of(" \t");
    if (a != std::string::npos && e > a && l[a] == '"' && l[e] == '"') ++k;
  }
  int at = 1;
  if (p.optional_id_line == 1 && k < data.size() && fields_of(b.lines[data[k]]).size() > 1) at = 2;
  for (; k < data.size(); ++k, ++at)
    if (at == line) return data[k];
  return std::string::npos;
}

struct Outcome {
  int status = 0;
  std::string text;
  std::string messages;  // the message file
};

// Whether a run warned at a line and field of its deck: the deck reader's
// report on the console or a warning record of the message file.
bool warned_at(const Outcome& o, int line, int field) {
  const std::string at = std::to_string(line) + "," + std::to_string(field);
  if (o.text.find("Warning at line " + at + " in file") != std::string::npos) return true;
  for (size_t w = o.messages.find("#W#"); w != std::string::npos; w = o.messages.find("#W#", w + 1)) {
    const size_t end = o.messages.find('\n', w);
    if (o.messages.substr(w, end == std::string::npos ? std::string::npos : end - w).find("#" + at + "#") !=
        std::string::npos)
      return true;
  }
  return false;
}

// The copy of the program that finds the stand-in object library beside
// itself (the program loads it from its own folder).
std::string g_object_program;

Outcome run_case(const fs::path& dir, const std::string& deck, int route, bool steps, const std::string& options,
                 bool object_library) {
  fs::create_directories(dir / "out");
  {
    std::ofstream f(dir / "deck.k", std::ios::binary);
    f << deck;
  }
  // Set-up only (the model check ends the run at its first step), or the
  // few steps of a made deck.
  const std::string program = object_library ? g_object_program : std::string(KORVANE_BINARY);
  const std::string cmd = "cd '" + dir.string() + "' && timeout -k 2 30 '" + program + "' " +
                          kRouteOptions[route] + (steps ? "" : " m=4") + (options.empty() ? "" : " " + options) + " -i deck.k -o out >run.out 2>run.err </dev/null";
  const int st = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  o.text = read_file_text((dir / "run.out").string()) + read_file_text((dir / "run.err").string());
  o.messages = read_file_text((dir / "out" / "korvane.err").string());
  const std::string info = read_file_text((dir / "out" / "korvane.info").string());
  if (o.status == 0 && (info.find("NaN") != std::string::npos || info.find("Infinity") != std::string::npos))
    o.status = 200;  // a run that went on with values that are no numbers
  return o;
}

// The model of a made base deck: two unit hexahedra (parts 1 and 2, apart
// by half a unit), and the ids 1 that commands name: part set, node set,
// face set, curve, geometry, coordinate system, path and table. A few steps
// of steel.
const char* const kMadeModel =
    "*TIME\n5.0e-4\n*UNIT_SYSTEM\nSI\n*OUTPUT\n5.0e-4, 1.0e-4, 0, 0\n"
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n"
    "5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n"
    "9, 1.5, 0.0, 0.0\n10, 2.5, 0.0, 0.0\n11, 2.5, 1.0, 0.0\n12, 1.5, 1.0, 0.0\n"
    "13, 1.5, 0.0, 1.0\n14, 2.5, 0.0, 1.0\n15, 2.5, 1.0, 1.0\n16, 1.5, 1.0, 1.0\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 2, 9, 10, 11, 12, 13, 14, 15, 16\n"
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n2, 1\n"
    "*SET_PART\n\"parts\"\n1\n1, 2\n*SET_NODE\n1\n1, 2, 3, 4\n*SET_FACE\n1\n5, 6, 7, 8\n"
    "*CURVE\n1\n0.0, 1.0\n1.0, 1.0\n*GEOMETRY_BOX\n1\n-1.0, -1.0, -1.0, 4.0, 2.0, 2.0\n"
    "*COORDINATE_SYSTEM_FIXED\n\"axes\"\n1, 0.0, 0.0, 0.0\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"
    "*PATH\n1\n0.0, 0.5, 1.0\n1.0, 0.5, 1.0\n*TABLE\n1, 2, 0\n1, 1.0\n";

// Made decks of commands that need more than the model and their own fields
// to set up: a text of the model replaced, the companion commands put
// before the command, the command's data lines and the options of its runs.
struct MadeForm {
  const char* keyword;
  const char* from;        // a text of the model replaced, or empty
  const char* to;
  const char* companions;  // commands before the command
  const char* lines;       // the command's data lines
  const char* options;     // further command-line options
};

// Gas grids and particles run a few steps: a 25th of the time of the steel alone.
#define kShortRun "*TIME\n5.0e-4\n"
#define kShortRunTo "*TIME\n2.0e-5\n"
// A gas grid over both blocks, the curves 7 and 8 and the box 5 its regions
// name, and a gas with an explosive in the boxes 5 and 6.
#define GAS_GRID                                                                              \
  "*CFD_DOMAIN\n1, 2\n0, 0, 0.25, 1, 2, 1, 0, 0\n-0.5, -0.5, -0.5, 3.0, 1.5, 1.5, 0\n" \
  "1, 1, 1, 1, 1, 1\n0, 0, 0\n"
#define GAS_CURVES "*CURVE\n7\n0, 2.0\n1, 2.0\n*CURVE\n8\n0, 5.0e5\n1, 5.0e5\n"
#define GAS_BOXES                                                                    \
  "*GEOMETRY_BOX\n5\n1.5, -1, -1, 3.0, 2, 2\n*GEOMETRY_BOX\n6\n2.6, 0.25, 0.25, 2.9, 0.75, 0.75\n"
#define GAS_AND_CHARGE                                                                         \
  "*CFD_GAS\n3\nUSER, 5, 0\n2.0, 1.4, 5.0e5, 0, 0\n*CFD_HE\n4\nTNT, 6, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n" \
  "*CFD_DETONATION\n1\n2.75, 0.5, 0.5, 0.0, 0.0, 0, 0, 0\n0\n"
// A particle domain over both blocks with air in it.
#define AIR_DOMAIN                                                                                      \
  "*PARTICLE_DOMAIN\nP, 1, 2000, 0.3, 0.0, 0.0, 0.0, 0.0\n-1.0, -1.0, -1.0, 3.0, 2.0, 2.0\n0, 0, 0, 1, 2, 0\n" \
  "0.0, 0, 0\n*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 3.0, 2.0, 2.0\n"                                       \
  "*PARTICLE_AIR\n10, 0\nAIR, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
// Smoothed particles of steel in a domain beside the blocks.
#define SPH_DOMAIN                                                                                   \
  "*MAT_JC\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n" \
  "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0\n3.0, 0.0, 0.0, 4.0, 1.0, 1.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
#define SPH_JET_SLAB(z0, z1)                                                                      \
  "*GEOMETRY_BOX\n5\n3.3, 0.3, " z0 ", 3.7, 0.7, " z1 "\n"                                            \
  "*PARTICLE_SPH\n3, 300\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
// An assessment of part 2 behind part 1 (its material table 7), part 2 the
// vital volume.
#define VAA_OF_THE_BLOCKS \
  "*TABLE\n7, 2, 0\n1, 0.20\n*VAA\n1, 0\nP, 1, P, 2, 7, 0.2, 0.1, 0, 0\n0.0, 0.0, 1, 0.0, 0.0, 1, 0\n" \
  "*VAA_VITAL_VOLUME\n\"vital\"\n11, P, 2, 1.0\n"

// The model's elements up to its face set, and the same with the two
// blocks as five tetrahedra each, raised to ten nodes, the face set a
// triangle of the top of the first.
#define MODEL_ELEMENTS_TO_FACES                                                                   \
  "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 2, 9, 10, 11, 12, 13, 14, 15, 16\n"                  \
  "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n2, 1\n"                                       \
  "*SET_PART\n\"parts\"\n1\n1, 2\n*SET_NODE\n1\n1, 2, 3, 4\n*SET_FACE\n1\n5, 6, 7, 8\n"
#define TEN_NODE_TETRAHEDRA                                                                                  \
  "*ELEMENT_LTET\n1, 1, 1, 2, 4, 5\n2, 1, 2, 3, 4, 7\n3, 1, 2, 5, 6, 7\n4, 1, 4, 5, 7, 8\n5, 1, 2, 4, 5, 7\n" \
  "6, 2, 9, 10, 12, 13\n7, 2, 10, 11, 12, 15\n8, 2, 10, 13, 14, 15\n9, 2, 12, 13, 15, 16\n10, 2, 10, 12, 13, 15\n" \
  "*CHANGE_P-ORDER\nP, 1, 2\n*CHANGE_P-ORDER\nP, 2, 2\n"                                                   \
  "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n2, 1\n"                                       \
  "*SET_PART\n\"parts\"\n1\n1, 2\n*SET_NODE\n1\n1, 2, 3, 4\n*SET_FACE\n1\n5, 6, 7\n"

const MadeForm kMadeForms[] = {
    {"BALANCE_SURFACE_MASS", MODEL_ELEMENTS_TO_FACES, TEN_NODE_TETRAHEDRA, "", "5, 0\n1, 0, 0, 0, 0, 0, 0\n", ""},
    {"CFD_BLAST_1D", "", "",
     "*CFD_GAS\n1\nAIR, 0, 0\n0, 0, 0, 0, 0\n*CFD_HE\n2\nTNT, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n",
     "1, 0, 1, 2\n0.1, 0.0, 1.0, 0.8, 100, 1\n0.0, 0.0, 0.0, 0, 0.5\n", ""},
    {"CFD_BLAST_1D_MAPPING", kShortRun, kShortRunTo, GAS_GRID,
     "3\n1630.0, 3.712e11, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 0\n0.4, 0, 0\n"
     "0.1, 40.0, 100.0, 2.0e7, 1.0\n0.3, 20.0, 200.0, 1.6e7, 0.5\n0.5, 10.0, 300.0, 1.2e7, 0.0\n",
     "--gpu 0"},
    {"CFD_HE", kShortRun, kShortRunTo, GAS_BOXES GAS_GRID "*CFD_GAS\n3\nUSER, 5, 0\n2.0, 1.4, 5.0e5, 0, 0\n",
     "4\nTNT, 6, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n", "--gpu 0"},
    {"CFD_REACTIVE_PARTICLE", kShortRun, kShortRunTo,
     "*TABLE\n7, 6\n2.7, 0.5, 0.5, 0, 0, 0\n2.9, 0.5, 0.5, 0, 0, 0\n*CURVE\n8\n0, 1\n1, 1\n"
     "*FUNCTION\n9, 0, 0, 0, 0, 0\nt - 5.0e-6\n" GAS_GRID,
     "3\n7, 2700.0, 0.001, 0.5, 0, 1.4, 3.0e7, 0\n8, 9\n", "--gpu 0"},
    {"CFD_SOURCE", kShortRun, kShortRunTo, GAS_CURVES GAS_GRID, "6\n2.75, 0.5, 0.5, 0.2, 711.14, 1.4, 7, 8\n0\n", "--gpu 0"},
    {"CFD_STATE", kShortRun, kShortRunTo, GAS_CURVES GAS_BOXES GAS_GRID, "4\n0, 0, 0, 0, 0, 1.4, 7, 8\n5\n", "--gpu 0"},
    {"CFD_WIND_TUNNEL", kShortRun, kShortRunTo,
     "*CURVE\n7\n0, 0\n1, 50\n*CURVE\n8\n0, 300\n1, 300\n*GEOMETRY_BOX\n5\n3.4, -1, -1, 3.6, 2, 2\n"
     "*CFD_DOMAIN\n1, 2\n0, 0, 0.25, 1, 0, 0, 0, 0\n3, 0, 0, 4, 0.5, 0.5, 0\n0, 0, 1, 1, 1, 1\n0, 0, 0\n",
     "7, 0, 8, 700.0, 1.4, 1, 5\n6, 1, 1\n", "--gpu 0"},
    {"COMPONENT_BOLT", "", "", "", "3, 1, 1, 1, 1, 0, 0\n0.01, 0.02, 0.01, 0.005, 0.03, 0.0\n", ""},
    {"COMPONENT_BOX_IRREGULAR", "", "", "",
     "3, 1, 1, 1, 1, 0\n3, 0, 0, 4, 0, 0\n4, 1, 0, 3, 1, 0\n3, 0, 1, 4, 0, 1\n4, 1, 1, 3, 1, 1\n0, 0, 0, 0, 0, 0, 0, 0\n",
     ""},
    {"COMPONENT_PIPE", "", "", "",
     "3, 1, 2, 4, 2, 0, 0.0, 0.0\n0.0, 0.0, 5.0, 0.0, 0.0, 6.0, 0.01, 0.02\n0.0, 0.0\n", ""},
    {"CONNECTOR_SPOT_WELD_NODE", "", "",
     "*NODE\n30, 1.25, 0.5, 0.5\n*PROP_SPOT_WELD\n4\n0.05, 0.2, 0.01, 1.0e6, 800.0, 0.0, 0.8, 0.0\n0.2\n",
     "21, 30, 4, 2, 0, 0\n", ""},
    {"COUPLING_APOLLO", "", "", "", "blast\nP, 1, 2, 1.0e10, 0.0, 2.0, 1e-6, 2e-6\n", ""},
    {"DEFINE_ELEMENT_SET", "", "", "*FUNCTION\n32, 0, 0, 0, 0, 0\nx - 1.0\n", "5\nP, 2, 32, 1, 0.0\n", ""},
    {"EROSION_CRITERION_SPH_DRIVEN", "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n",
     "*MAT_JC\n1, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n",
     "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0\n-1.0, -1.0, -1.0, 3.0, 2.0, 2.0\n0, 1, 1, 0, 1, 1\n0.0, 0, 0\n"
     "*E2S_CONTROL\n1, 0.15, 2.5, 0.02\n*GEOMETRY_PART\n9\n1\n"
     "*PARTICLE_SPH\n3, 300\n1, 9, 0, 0, 0, 2, 0, 0\n0.1, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
     "7\n1, 0, 0.3, 0.06\n", "--gpu 0"},
    {"EXPORT_PRESSURE", kShortRun, kShortRunTo,
     "*PARTICLE_DOMAIN\nALL, 0, 500, 0.0, 0.0, 0.0, 0.0, 0.0\n-1.0, -1.0, -1.0, 3.0, 2.0, 2.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
     "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, -0.1, 2.0, 2.0\n"
     "*PARTICLE_AIR\n1, 0\nUSER, 5, 0, 0, 0, 0, 0, 0\n10.0, 2.5e6, 1.4, 0.001, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
     "ALL, 0, 1, 8, 1.0e-6, 0.2\n", ""},
    {"GENERATE_COMPONENT_DISTRIBUTION", "", "", "*GEOMETRY_BOX\n7\n3.0, 0.0, 0.0, 4.0, 1.0, 1.0\n",
     "5, 0\n7, 4, 0.2, 0.1, 0.15, 0, 0, 0\n10, 0.05, 0.5\n", ""},
    {"INITIAL_DAMAGE_FUNCTION", "", "", "*FUNCTION\n25\n0.1 + x\n", "P, 1, 25, 0\n", ""},
    {"INITIAL_DAMAGE_MAP", "", "", "*MAP\n22, 1, 1, 1\n0.3\n",
     "3\nP, 1, 22, 0, 1.0e-6, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0\n", ""},
    {"INITIAL_FLAW_SURFACE_RANDOM", "*PART\n1, 1\n2, 1\n", "*PART\n1, 1\n2, 3\n",
     "*MAT_GLASS\n3, 2500, 7.0e10, 0.22, 0, 0, 0, 0\n0.5, 1.0e-5, 5.0e7, 7.0e5, 1.0e-3, 2.0\n*PARAMETER\nseed = 5\n",
     "1\nP, 2, 1.0e5, 1.0e-3, 2.0e-4, 0.5\n", ""},
    {"INITIAL_MATERIAL_DIRECTION_VECTOR", "", "", "", "1, P, 1\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n", ""},
    {"INITIAL_MATERIAL_DIRECTION_WRAP", "", "", "", "2, P, 1\n0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 15.0\n", ""},
    {"INITIAL_DENSITY", "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n",
     "*MAT_EXPLOSIVE_JWL\n1, 1630, 8.0e9, 0.3, 0, 0, 0, 0\n50.0e6, 30.0e6, 20.0, 0, 0, 0, 0, 0\n"
     "371.2e9, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 6930, 0\n",
     "*DETONATION\n1, 0\nP, 1, 0.0, 0.5, 0.5, 0.0, 0, 0\n0\n*FUNCTION\n52, 0, 0, 0, 0, 0\n1500.0 + 0.0 * x\n",
     "5, P, 1, 52\n", "--gpu 0"},
    {"INITIAL_STATE", "", "", "",
     "1, 2, 1, 1, 0.125\n1.0, 0.0, 0.0\n0.0, 1.0, 0.0\n0.0, 0.0, 1.0\n0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0\n"
     "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
     ""},
    {"INITIAL_STATE_PBLAST", kShortRun, kShortRunTo, AIR_DOMAIN, "0, 0, 0\n0, 0, 0.0, 0.0, 0.0\n", ""},
    {"INITIAL_THICKNESS", "", "", "*FORMING\n1\n", "5, 1.25\n6, 1.25\n", ""},
    {"LOAD_FORCE", "", "", "", "5\nNS, 1, 3, 1, 1.0, 0, 0, 0\n", ""},
    {"LOAD_PRESSURE", "", "", "", "5\nFS, 1, 1, 1.0, 0, 0, 0, 0\n", ""},
    {"MERGE", "", "", "", "5\nP, 2, P, 1, 0.6, 0, 0, 0, 0, 0\n", ""},
    // Two marker nodes of the stand-in object library (ids 101 and 102)
    // placed beside the model.
    {"OBJECT", "", "", "",
     "\"marker\", 0, 0\n1.0, 1.0, 1.0, 0, 0, 0, 0, 0\n0.0, 0.0, 0.0, 5.0, 0.0, 0.0\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n", ""},
    // A steel of the stand-in library, the material of the second block.
    {"MAT_OBJECT", "*PART\n1, 1\n2, 1\n", "*PART\n1, 1\n2, 5\n", "", "\"armour_steel\", 5, 0, 0\n", ""},
    {"OPTIMIZATION_GA", "", "",
     "*FUNCTION\n31, 0, 0, 0, 0, 0\nD1 + D2 * X1\n*TABLE\n7, 2, 0\n0.0, 1.0\n1.0, 2.0\n",
     "1, 8, 3, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n0.0, 2.0\n0.0, 2.0\n", ""},
    {"OUTPUT_DAMAGE_MAP", "", "", "", "12\n1, 4, 4, 4, 0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n", ""},
    {"OUTPUT_SENSOR_EXTENDED", "", "",
     "*OUTPUT_SENSOR\n5, 1, 0.3, 0.4, 0.6, 0.0\n6, 1, 0.7, 0.5, 0.5, 0.0\n*SCRIPT_PYTHON_CODE\nsenx.py\n"
     "def init():\n    return [0.0, 0.0]\ndef update(*v):\n    return [max(v[0], v[8]), v[1] + 1.0]\n",
     "senx\n1\n5, 6, 0.0, 0, 0, 0, 0, 0\npeak stress\npasses\n", ""},
    {"PARTICLE_SPH_JET", kShortRun, kShortRunTo, SPH_DOMAIN SPH_JET_SLAB("0.2", "0.8"),
     "3, 2\n3.5, 0.5, 0.1, 3.5, 0.5, 1.0, 0.2, 0.05\n20.0, 0.0, 0.0, 0.0, 0.0, 0.0\n", "--gpu 0"},
    {"PARTICLE_SPH_JET_LSC", kShortRun, kShortRunTo, SPH_DOMAIN SPH_JET_SLAB("0.2", "0.3"),
     "3, 0\n3.2, 0.2, 0.1, 0.3, 2.0\n3.8, 0.2, 0.1\n3.2, 0.8, 0.1\n", "--gpu 0"},
    {"PERODE", kShortRun, kShortRunTo, AIR_DOMAIN, "1, 200, 0, 0, 0.0, 0.0, 0.0\n", ""},
    // A border face of the first block.
    {"REFINE_INTERFACE", "", "", "", "1, 2, 3, 4\n", ""},
    {"SAED", "", "", "", "2\nnodes.txt\n", ""},
    {"SPH_WATER_TUNNEL", kShortRun, kShortRunTo,
     "*MAT_FLUID\n3, 1000.0, 2.0e6\n"
     "*PARTICLE_DOMAIN\n0, 0, 500, 0.0, 0.0, 0.0, 0.0, 0.0\n3.0, 0.0, 0.0, 4.0, 1.0, 1.0\n0, 1, 1, 0, 1, 1\n0.0, 0, 0\n"
     "*GEOMETRY_BOX\n5\n3.0, 0.0, 0.0, 3.5, 1.0, 1.0\n"
     "*PARTICLE_SPH\n4, 300\n3, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
     "4\n5.0, 0.0\n", "--gpu 0"},
    {"SUBDIVIDE_PART_THICKNESS", "", "", "*TABLE\n8, 5, 0\n1, 1.0, 2, 0, 0\n", "5\n1, 8, 0.5, 0.5, 2.0, 0\n", ""},
    {"UNDEX_CONTROL", kShortRun, kShortRunTo, GAS_BOXES GAS_GRID GAS_AND_CHARGE, "7, 1, 0.0\n", "--gpu 0"},
    {"VAA_MASKING", "", "", VAA_OF_THE_BLOCKS, "1, P, 1\n", ""},
    {"VAA_SPALL", "", "", VAA_OF_THE_BLOCKS, "1, 60.0, 0.05, 10.0\n", ""},
    {"WELD", "", "",
     "*NODE\n31, 0.4, 0.0, 1.0\n32, 0.6, 0.0, 1.0\n33, 0.6, 1.0, 1.0\n34, 0.4, 1.0, 1.0\n35, 0.4, 0.0, 1.5\n"
     "36, 0.6, 0.0, 1.5\n37, 0.6, 1.0, 1.5\n38, 0.4, 1.0, 1.5\n*ELEMENT_SOLID\n3, 3, 31, 32, 33, 34, 35, 36, 37, 38\n"
     "*PART\n3, 1\n*SET_NODE\n30\n32, 33\n",
     "30, 2, 4, 2, 0.05, 0.0, 0, 0\n0, 0\n", ""},
};

bool number_text(const std::string& v, double& d) {
  char* end = nullptr;
  d = std::strtod(v.c_str(), &end);
  return !v.empty() && end != v.c_str() && *end == '\0';
}

// The value of a field in a made deck: its default when the range holds it,
// else the first of a few plain values that the range holds (an id names
// the objects of the model; a command of a kind the model holds takes id 5).
std::string made_value(const std::string& keyword, int line, int field, const std::string& type) {
  if (type == "entype") return "P";
  if (type == "string") return "USER";
  if (type == "parameter") return "a = 1";
  const input_parser::FieldFacts* f = input_parser::findFieldFacts(keyword, line, field);
  const bool integer = type != "double";
  // The model's own commands keep id 1; a command of the same keyword takes 5.
  const bool own = keyword == "CURVE" || keyword == "PATH" || keyword.rfind("GEOMETRY_", 0) == 0 ||
                   keyword.rfind("COORDINATE_SYSTEM", 0) == 0;
  std::vector<std::string> tries;
  if (type == "enid" || type == "pid" || type == "nid" || type == "eid" || type == "mid") tries.push_back("1");
  if (f) tries.push_back(f->fallback);
  if (type == "coid") tries.push_back(own ? "5" : "1");
  for (const char* v : {"1", "0", "0.5", "2", "10", "100", "0.001", "-1"}) tries.push_back(v);
  for (const std::string& v : tries) {
    double d = 0;
    if (number_text(v, d) && (!f || input_parser::fieldValueInStatedRange(f, integer, d))) return v;
  }
  return "1";
}

// A made base deck for a command: the model, then the command with every
// fixed line and one repeated line.
Base made_base(const std::string& keyword, const input_parser::CommandProperties& p) {
  Base b;
  std::string deck = kMadeModel;
  // A command the model holds once at most replaces the model's.
  for (const char* single : {"TIME", "OUTPUT", "UNIT_SYSTEM"})
    if (keyword == single) {
      const std::string head = std::string("*") + single + "\n";
      const size_t at = deck.find(head);
      const size_t end = deck.find('*', at + head.size());
      deck.erase(at, end - at);
    }
  const MadeForm* form = nullptr;
  for (const MadeForm& m : kMadeForms)
    if (keyword == m.keyword) form = &m;
  if (form && *form->from) {
    const size_t at = deck.find(form->from);
    if (at != std::string::npos) deck.replace(at, std::string(form->from).size(), form->to);
  }
  // No title: the set-up messages of several commands name the line above
  // the value when the command has one (left to another change).
  std::string command = "*" + keyword + "\n";
  if (form) {
    b.text = deck + form->companions + command + form->lines + "*END\n";
    b.lines = lines_of(b.text);
    for (size_t i = 0; i < b.lines.size(); ++i)
      if (b.lines[i] == "*" + keyword) b.keyword_line = i;
    b.generated = true;
    b.options = form->options;
    b.object_library = keyword == "OBJECT" || keyword == "MAT_OBJECT";
    return b;
  }
  const size_t lines = p.line_count > 0 ? static_cast<size_t>(p.line_count)
                                        : static_cast<size_t>(std::max(p.last_structure_index, 0)) + 2;
  for (size_t l = 0; l < lines && !p.structure.empty(); ++l) {
    // Lines past the last structure line repeat it.
    const size_t last = p.last_structure_index < 0 ? p.structure.size() - 1 : static_cast<size_t>(p.last_structure_index);
    const size_t at = std::min<size_t>({l, last, p.structure.size() - 1});
    const auto& types = p.structure[at];
    std::string text;
    for (size_t f = 0; f < types.size(); ++f)
      text += (f ? ", " : "") + made_value(keyword, static_cast<int>(at) + 1, static_cast<int>(f) + 1, types[f]);
    command += text + "\n";
  }
  b.text = deck + command + "*END\n";
  b.lines = lines_of(b.text);
  for (size_t i = 0; i < b.lines.size(); ++i)
    if (b.lines[i] == "*" + keyword) b.keyword_line = i;
  b.generated = true;
  return b;
}

bool material(const std::string& keyword) {
  if (keyword == "MAT_OBJECT") return false;  // the object library's material: a made deck
  return keyword.rfind("MAT_", 0) == 0 || keyword.rfind("EOS_", 0) == 0 || keyword.rfind("PROP_DAMAGE_", 0) == 0;
}

// The numeric fields of the material object, which reads its line itself:
// the rows of the manual's table of such fields.
#define FIELD_ROW(keyword, line, field, type, name, unit, fallback, range, meaning) \
  input_parser::FieldFacts{keyword, line, field, type, name, unit, fallback, range, meaning},
constexpr input_parser::FieldFacts kManualRows[] = {
#include "docs/fields/text_fields.inc"
};
#undef FIELD_ROW

std::vector<const input_parser::FieldFacts*> swept_rows() {
  std::vector<const input_parser::FieldFacts*> rows;
  for (const input_parser::FieldFacts& f : input_parser::fieldFactsTable()) rows.push_back(&f);
  for (const input_parser::FieldFacts& f : kManualRows) {
    const std::string type = f.type;
    if (f.keyword == std::string("MAT_OBJECT") && type != "string" && type != "parameter" && type != "entype")
      rows.push_back(&f);
  }
  return rows;
}

TEST(FieldSweep, EveryFieldSetsUpSanelyOrStopsAtItsDataLine) {
  const fs::path decks = KORVANE_TEST_DECKS;
  // The self-contained decks of each keyword, smallest first.
  std::map<std::string, std::vector<std::pair<uintmax_t, fs::path>>> candidates;
  for (const auto& e : fs::recursive_directory_iterator(decks)) {
    if (!e.is_regular_file() || e.path().extension() != ".k") continue;
    const std::string text = read_file_text(e.path().string());
    const std::string up = upper(text);
    if (up.find("*INCLUDE") != std::string::npos || up.find("*SCRIPT_PYTHON") != std::string::npos ||
        up.find("~") != std::string::npos || up.find("*OBJECT") != std::string::npos)
      continue;
    std::vector<std::string> held;
    for (const std::string& l : lines_of(text)) {
      const std::string k = keyword_of(l);
      if (k.empty() || std::find(held.begin(), held.end(), k) != held.end()) continue;
      held.push_back(k);
      candidates[k].push_back({e.file_size(), e.path()});
    }
  }
  for (auto& [k, list] : candidates) std::sort(list.begin(), list.end());
  // The command of a row: the keyword, or the first member of its family
  // that a deck holds.
  auto command_of = [&](const input_parser::FieldFacts& f) {
    std::string keyword = f.keyword;
    if (keyword.back() == '_')
      for (const auto& [k, list] : candidates)
        if (k.rfind(keyword, 0) == 0) return k;
    return keyword;
  };
  const fs::path root = fs::temp_directory_path() / ("korvane_sweep_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "object_library");
  fs::copy_file(KORVANE_BINARY, root / "object_library" / "korvane", fs::copy_options::overwrite_existing);
  fs::copy_file(KORVANE_ROZUR_STUB, root / "object_library" / "librozur.so", fs::copy_options::overwrite_existing);
  g_object_program = (root / "object_library" / "korvane").string();
  // As many workers as the cores the test may run on (2 to 8).
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  const unsigned workers = std::clamp(cores, 2u, 8u);
  // The base deck of a keyword: the smallest of its decks that sets up on
  // both routes (of its eight smallest: the test decks hold decks made to
  // fail and fragments of others), else the smallest.
  std::map<std::string, std::pair<uintmax_t, fs::path>> smallest;
  std::map<fs::path, std::array<Outcome, 2>> deck_runs;
  {
    std::vector<std::string> keys;
    for (const input_parser::FieldFacts* row : swept_rows()) {
      const std::string k = command_of(*row);
      if (candidates.count(k) && std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    }
    std::vector<std::pair<uintmax_t, fs::path>> chosen(keys.size());
    std::mutex runs_lock;
    std::atomic<size_t> next_key{0}, run_id{0};
    auto choose = [&]() {
      for (size_t i; (i = next_key++) < keys.size();) {
        const auto& list = candidates.at(keys[i]);
        chosen[i] = list.front();
        for (size_t c = 0; c < std::min<size_t>(8, list.size()); ++c) {
          std::array<Outcome, 2> o;
          bool known = false;
          {
            std::lock_guard<std::mutex> lock(runs_lock);
            const auto it = deck_runs.find(list[c].second);
            if (it != deck_runs.end()) o = it->second, known = true;
          }
          if (!known) {
            const std::string text = read_file_text(list[c].second.string());
            for (int route = 0; route < 2; ++route) {
              const fs::path dir = root / ("deck" + std::to_string(run_id++));
              o[static_cast<size_t>(route)] = run_case(dir, text, route, false, "", false);
              fs::remove_all(dir);
            }
            std::lock_guard<std::mutex> lock(runs_lock);
            deck_runs[list[c].second] = o;
          }
          if (o[0].status == 0 && o[1].status == 0) {
            chosen[i] = list[c];
            break;
          }
        }
      }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) pool.emplace_back(choose);
    for (auto& t : pool) t.join();
    for (size_t i = 0; i < keys.size(); ++i) smallest[keys[i]] = chosen[i];
  }
  const input_parser::CommandList catalogue;
  std::map<std::string, Base> bases, made;
  std::vector<Case> cases;
  int fields = 0, without_deck = 0, stems = 0, same_as_base = 0;
  std::map<std::string, int> commands, made_commands;
  for (const input_parser::FieldFacts* row : swept_rows()) {
    const input_parser::FieldFacts& f = *row;
    ++fields;
    const bool stem = std::string(f.keyword).back() == '_';
    std::string keyword = command_of(f);
    const auto found = smallest.find(keyword);
    const input_parser::CommandProperties p = catalogue.getProperties(keyword);
    const Base* base = nullptr;
    size_t at = std::string::npos;
    if (found != smallest.end() && p.command_id >= 0) {
      auto [it, fresh] = bases.try_emplace(keyword);
      Base& b = it->second;
      if (fresh) {
        b.text = read_file_text(found->second.second.string());
        b.source = found->second.second;
        b.lines = lines_of(b.text);
        for (size_t i = 0; i < b.lines.size(); ++i)
          if (keyword_of(b.lines[i]) == keyword) {
            b.keyword_line = i;
            break;
          }
      }
      b.not_built = keyword::keyword_line_refused("*" + keyword);
      at = record_line(b, p, f.line);
      base = &b;
    }
    // No deck line: a made deck, for every command but the materials (and
    // a family stem, whose members have rows of their own).
    if (at == std::string::npos && !material(keyword) && p.command_id >= 0) {
      if (stem && keyword.back() == '_') {
        ++stems;
        continue;
      }
      auto [it, fresh] = made.try_emplace(keyword);
      if (fresh) {
        it->second = made_base(keyword, p);
        it->second.not_built = keyword::keyword_line_refused("*" + keyword);
      }
      at = record_line(it->second, p, f.line);
      base = &it->second;
      if (at != std::string::npos) made_commands[keyword] += 1;
    }
    if (at == std::string::npos) {
      ++without_deck;
      continue;
    }
    commands[keyword] += 1;
    // Each value on one route; the routes take turns from field to field.
    const std::vector<std::string> written = fields_of(base->lines[at]);
    for (size_t v = 0; v < std::size(kValues); ++v) {
      if (static_cast<size_t>(f.field - 1) < written.size() && written[static_cast<size_t>(f.field - 1)] == kValues[v]) {
        ++same_as_base;
        continue;
      }
      cases.push_back({&f, base, at, static_cast<int>((v + static_cast<size_t>(fields)) % 2), kValues[v]});
    }
    // A count, an index or a flag takes no fraction, on either route.
    if (input_parser::wholeNumbersOnly(&f))
      for (int route = 0; route < 2; ++route) cases.push_back({&f, base, at, route, kFraction, true});
  }
  // The made base decks, on the workers of the cases (the deck files ran
  // above): a command whose deck does not set up on a route is left out on it.
  struct BaseRun {
    const std::string* keyword;
    const Base* base;
    int route;
    Outcome outcome;
  };
  std::vector<BaseRun> base_runs;
  for (const auto* group : {&bases, &made})
    for (const auto& [k, b] : *group)
      for (int route = 0; route < 2; ++route) base_runs.push_back({&k, &b, route, {}});
  {
    std::atomic<size_t> next_base{0};
    auto run_bases = [&]() {
      for (size_t i; (i = next_base++) < base_runs.size();) {
        BaseRun& r = base_runs[i];
        const auto known = r.base->source.empty() ? deck_runs.end() : deck_runs.find(r.base->source);
        if (known != deck_runs.end()) {
          r.outcome = known->second[static_cast<size_t>(r.route)];
          continue;
        }
        r.outcome = run_case(root / ("base" + std::to_string(i)), r.base->text, r.route, r.base->generated, r.base->options,
                             r.base->object_library);
      }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) pool.emplace_back(run_bases);
    for (auto& t : pool) t.join();
  }
  std::map<std::pair<const Base*, int>, bool> sound;
  std::vector<std::string> made_unsound, not_built_wrong;
  std::map<std::string, int> not_built;
  for (const BaseRun& r : base_runs) {
    const bool ok = r.outcome.status == 0;
    sound[{r.base, r.route}] = ok;
    if (r.base->not_built) {
      // Refused as a whole: one numbered message at its keyword line.
      ++not_built[*r.keyword];
      const std::string at = "*" + *r.keyword + " at line " + std::to_string(r.base->keyword_line + 1);
      if (r.outcome.status != 1 || r.outcome.text.find("Commands not available in this build") == std::string::npos ||
          r.outcome.text.find(at) == std::string::npos)
        not_built_wrong.push_back(std::string(kRouteNames[r.route]) + ": *" + *r.keyword + ": status " +
                                  std::to_string(r.outcome.status) + "\n" + r.outcome.text.substr(0, 400));
      continue;
    }
    if (!ok) {
      // The first message of the run, for the list below.
      const std::string& text = r.outcome.text;
      std::string why;
      const size_t e = text.find("Error");
      if (e != std::string::npos) why = text.substr(e, std::min<size_t>(160, text.size() - e));
      for (char& c : why)
        if (c == '\n') c = ' ';
      made_unsound.push_back(*r.keyword + " (" + kRouteNames[r.route] + "): " + why);
    }
  }

  std::atomic<size_t> next{0};
  std::mutex m;
  std::map<std::string, int> tally;
  std::vector<std::string> faults;
  auto work = [&]() {
    for (size_t i; (i = next++) < cases.size();) {
      const Case& c = cases[i];
      if (c.base->not_built) {
        std::lock_guard<std::mutex> lock(m);
        ++tally["not swept: command not built (refused at its keyword line)"];
        continue;
      }
      if (!sound.at({c.base, c.route})) {
        std::lock_guard<std::mutex> lock(m);
        ++tally["base deck does not set up"];
        continue;
      }
      std::vector<std::string> lines = c.base->lines;
      std::vector<std::string> fs_ = fields_of(lines[c.line_index]);
      const size_t k = static_cast<size_t>(c.facts->field - 1);
      if (fs_.size() <= k) fs_.resize(k + 1);
      fs_[k] = c.value;
      std::string joined;
      for (size_t j = 0; j < fs_.size(); ++j) joined += (j ? ", " : "") + fs_[j];
      lines[c.line_index] = joined;
      std::string deck;
      for (const auto& l : lines) deck += l + "\n";
      const Outcome o = run_case(root / ("case" + std::to_string(i)), deck, c.route, c.base->generated, c.base->options,
                                 c.base->object_library);
      fs::remove_all(root / ("case" + std::to_string(i)));
      const std::string at_line = "at line " + std::to_string(c.line_index + 1) + ",";
      std::string kind;
      // A field no model reads takes a value the store keeps with the
      // warning at its line and field, and the run goes on; a value it
      // cannot keep (not finite, beyond the single precision, or beyond 32
      // bits in a field of integers) is refused at the data line.
      const std::string value(c.value);
      const bool unused = std::string(c.facts->range) == "unused" && value != "0";
      const bool integer = std::string(c.facts->type) != "double";
      if (unused && (value == "-1" || (value == "2147483648" && !integer)))
        kind = o.status == 0 && unused_field_warned(o.text, o.messages, static_cast<int>(c.line_index) + 1,
                                                    c.facts->field)
                   ? "unused field taken with the warning at its field"
                   : "fault";
      else if (unused && o.status == 0) kind = "fault";
      else if (o.status == 0) kind = "set up";
      else if (stopped(o.status) && o.text.find("Value outside the range of its field") != std::string::npos &&
               o.text.find(at_line + std::to_string(c.facts->field) + " ") != std::string::npos)
        kind = "range message at the data line";
      else if (stopped(o.status) && o.text.find(at_line) != std::string::npos)
        kind = "other message at the data line";
      else if (stopped(o.status) && warned_at(o, static_cast<int>(c.line_index) + 1, c.facts->field))
        // A record the set-up passes over with a warning at the value (a
        // node the model lacks), and what it then lacks stops the run.
        kind = "warned at its field, then stopped at what the record left out";
      else kind = "fault";
      if (c.must_stop) kind = kind == "range message at the data line" ? "fraction refused at its field" : "fault";
      std::lock_guard<std::mutex> lock(m);
      ++tally[kind];
      if (kind == "fault")
        faults.push_back(std::string(kRouteNames[c.route]) + ": *" + c.facts->keyword + " line " +
                         std::to_string(c.facts->line) + " field " + std::to_string(c.facts->field) + " = " + c.value +
                         ": status " + std::to_string(o.status) + "\n" +
                         o.text.substr(std::min(o.text.find("Error"), o.text.size()), 400));
    }
  };
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  fs::remove_all(root);

  std::ostringstream summary;
  summary << fields << " fields, " << without_deck << " without a deck line, " << stems
          << " family stems (swept through their members), " << commands.size() << " commands ("
          << made_commands.size() << " on a made deck), " << cases.size() << " cases (" << same_as_base
          << " values the base deck holds left out):";
  for (const auto& [k, n] : tally) summary << " " << k << " " << n << ";";
  std::printf("%s\n", summary.str().c_str());
  std::printf("base decks that do not set up: %zu\n", made_unsound.size());
  for (const std::string& k : made_unsound) std::printf("  %s\n", k.c_str());
  std::printf("commands not built, refused at their keyword line:");
  for (const auto& [k, n] : not_built) std::printf(" *%s", k.c_str());
  std::printf("\n");
  ::testing::Test::RecordProperty("summary", summary.str());
  for (const std::string& f : faults) ADD_FAILURE() << f;
  for (const std::string& f : not_built_wrong) ADD_FAILURE() << "a command that is not built runs or stops elsewhere: " << f;
}

}  // namespace
