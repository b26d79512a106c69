// Two records in one command make two of what one makes, on both deck
// routes, for every command whose catalogue layout repeats a record group
// (a line count above 0): the table below is built from the keyword
// catalogue, so that a command added to it is covered at once. A command's
// base deck is its example in the keyword manual (a row may name another
// one, or edit it). The second record is a copy of the first with its id
// field set to 7373, or the row's own; the two-record deck runs against the
// base deck and must show the second record's effect:
//   differs   the run report (without paths, memory and timings), the text
//             series, the decks written for later runs and the result
//             frames differ from the base deck's (the default);
//   twice     a count the run report gives (elements) doubles;
//   shows     a text the second record gives appears in a file of the run,
//             and not in the base deck's;
//   refers    the row's edits make the deck name what only the second record
//             defines: the base deck stops, the two-record deck runs;
//   needs     the manual's deck gives several records and needs them: with
//             its first record alone it stops, whole it runs;
//   stops     the second record holds a fault the command's set-up refuses
//             at that record's line (where a short run shows the effect in
//             no file).
// A command the catalogue says takes one record stops at the second
// record's first line with its message, both when the record follows in the
// same command and when it comes in a second command. And a last record that
// stops short of its lines (its first line alone) stops at that line with
// 16990, for every command whose records take two lines or more.
// Commands whose feature is not built are refused at their keyword line and
// are left out here.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "docs/tools/manual_tables.h"
#include "input_parser/keyword_catalogue.h"
#include "io/kbm.h"
#include "solver/deck/keyword.h"
#include "solver/report/messages.h"
#include "tests/main/run_binary.h"
#include "tests/support/deck_text.h"

namespace fs = std::filesystem;
namespace kbm = Korvane::KBM;

namespace {

const fs::path kSource = KORVANE_SOURCE_DIR;
const char* const kRouteOptions[] = {"", "--disable-new-parser"};
const char* const kRouteNames[] = {"deck reader", "keyword route"};
constexpr const char* kSecondId = "7373";

enum class Check { differs, twice, shows, refers, needs, stops };

using Edits = std::vector<std::pair<std::string, std::string>>;

// A command whose default treatment does not show its second record.
struct Row {
  std::string keyword;
  Check check = Check::differs;
  std::string second;  // the second record's lines (title included); empty: a copy of the first
  Edits edits;         // text of the base deck replaced, in order
  std::string file;    // the file of `shows` and `twice` ("korvane.info" when empty)
  std::string text;    // regex of `shows` and `twice` (one number captured), message of `stops`
  Edits refers;        // edits to both decks for `refers`
  // The entry whose example is the base deck ("README": the README's first;
  // "@binary": two files of binary meshes made here); empty: the command's own.
  std::string example;
  bool steps = false;   // run the whole deck where the manual runs its set-up only
  bool deck_gpu = false;  // the deck's own GPU switches, without the command line's --gpu
  std::map<std::string, std::string> files;  // files beside the deck
};

const std::string kElements = R"(Number of elements\s+(\d+))";

Row make_row(std::string keyword, Check check = Check::differs, std::string second = "", Edits edits = {},
             std::string file = "", std::string text = "", Edits refers = {}, std::string example = "") {
  Row r;
  r.keyword = std::move(keyword);
  r.check = check;
  r.second = std::move(second);
  r.edits = std::move(edits);
  r.file = std::move(file);
  r.text = std::move(text);
  r.refers = std::move(refers);
  r.example = std::move(example);
  return r;
}

std::vector<Row> rows() {
  std::vector<Row> r;
  auto add = [&](Row row) { r.push_back(std::move(row)); };
  // Generated bodies: a second body beside the first doubles the elements.
  // The README's ball on a plate with a second ball beside the first (its
  // elements double; the plate's stay).
  add(make_row("COMPONENT_SPHERE", Check::twice, "2, 1, 4, 0, 0, 0\n0.02, 0.0, 0.0061, 0.006, 0.0\n", {}, "",
               R"(PART ID\s+1\n(?:.*\n){0,20}?\s+Number of elements\s+(\d+))", {}, "README"));
  add(make_row("COMPONENT_BOX", Check::twice, "\"second plate\"\n2, 1, 10, 10, 2, 0\n0.1, -0.05, -0.004, 0.2, 0.05, 0.0\n", {},
       "", kElements));
  add(make_row("COMPONENT_BOLT", Check::twice, "\"second bolt\"\n2, 1, 2, 0, 0, 3, 0\n0.012, 0.03, 0.01, 0.0, 0.0, 0.0\n",
       {{"*COMPONENT_BOLT", "*COORDINATE_SYSTEM_FIXED\n\"beside\"\n3, 0.1, 0.0, 0.0\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"
                            "*COMPONENT_BOLT"}},
       "", kElements));
  add(make_row("COMPONENT_CYLINDER", Check::twice,
       "\"second rod\"\n2, 1, 8, 4, 0, 0\n0.1, 0.0, 0.0, 0.1, 0.0, 0.05, 0.01, 0.0\n", {}, "", kElements));
  add(make_row("COMPONENT_PIPE", Check::twice,
       "\"second tube\"\n2, 1, 4, 16, 2, 0, 0.0, 0.0\n0.1, 0.0, 0.0, 0.1, 0.0, 0.04, 0.01, 0.015\n0.01, 0.015\n", {}, "",
       kElements));
  add(make_row("COMPONENT_SPHERE_PREPACKED", Check::twice, "\"more pebbles\"\n6, 1, 2, 0, 0, 0\n8, 0.004, 0.0\n",
       {{"*COMPONENT_SPHERE_PREPACKED",
         "*GEOMETRY_BOX\n8\n0.1, 0.0, 0.0, 0.14, 0.04, 0.04\n*COMPONENT_SPHERE_PREPACKED"}},
       "", kElements));
  // Two parts of a second block: the meshes of one more file.
  add(make_row("INCLUDE_BINARY", Check::twice, "b.kbm\n", {}, "", kElements, {}, "@binary"));
  // A second target that the first record does not reach.
  add(make_row("OUTPUT_NODE", Check::differs, "N, 2\n"));
  add(make_row("OUTPUT_ELEMENT", Check::differs, "E, 2\n", {{"*END", "*OUTPUT_ELEMENT\nE, 1\n*END"}}, "", "", {},
       "OUTPUT_NODE"));
  add(make_row("INITIAL_TEMPERATURE", Check::differs, "N, 1, 0, 900.0\n"));
  add(make_row("INITIAL_YIELD_STRESS_RANDOM", Check::differs, "P, 1, 1.0, 10.0, 0.8, 1.2, 0.0, 0.0\n"));
  add(make_row("INITIAL_STRESS_FUNCTION", Check::differs, "P, 1, 0, 8, 0, 0, 0, 0\n0\n"));
  add(make_row("INITIAL_STATE_REBAR", Check::differs, "4, 0.02, 0.2, 0.1, 0.001, 50.0e6, 0.0, 0.0\n"));
  add(make_row("INITIAL_STATE", Check::differs,
       "2, 2, 1, 2, 1.25e-7\n1.0, 0.0, 0.0\n0.0, 1.0, 0.0\n0.0, 0.0, 1.0\n-7.0e7, 0.0, 0.0, 0.0, 0.0, 0.0\n"
       "0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
       "0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n",
       {{"8, 0.0, 0.01, 0.01\n", "8, 0.0, 0.01, 0.01\n9, 0.02, 0.0, 0.0\n10, 0.03, 0.0, 0.0\n11, 0.03, 0.01, 0.0\n"
                                 "12, 0.02, 0.01, 0.0\n13, 0.02, 0.0, 0.01\n14, 0.03, 0.0, 0.01\n15, 0.03, 0.01, 0.01\n"
                                 "16, 0.02, 0.01, 0.01\n"},
        {"1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n", "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 1, 9, 10, 11, 12, 13, 14, 15, 16\n"}}));
  add(make_row("CFD_HE", Check::differs,
       "\"second charge\"\n7373\nTNT, 7, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n",
       {{"*CFD_DETONATION", "*GEOMETRY_SPHERE\n7\n2.0, 0.5, 0.5, 0.1\n*CFD_DETONATION"}}, "", "", {},
       "CFD_DOMAIN"));
  add(make_row("PERODE", Check::differs, "1, 2000, 0, 0, 0.0, 0.0, 0.0\n"));
  add(make_row("RELOCATE_NODE", Check::differs, "6, 0.11, 0.0, 0.1, 0\n"));
  add(make_row("RIGID_BODY_DAMPING", Check::differs, "2, 1, 100.0, 0.0, 0.0\n"));
  add(make_row("RIGID_BODY_INERTIA", Check::differs, "2, 50.0, 0.0, 0.0, 0.0, 1.0, 2.0, 3.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n",
       {{"*PART\n1, 1\n", "*COMPONENT_BOX\n\"second\"\n2, 2, 1, 1, 1\n0.3, -0.1, -0.05, 0.4, 0.1, 0.05\n*PART\n1, 1\n2, 1\n"}}));
  add(make_row("RIGID_BODY_MERGE", Check::differs, "6\n",
       {{"*PART\n\"added\"\n3, 2\n", "*PART\n\"added\"\n3, 1\n*COMPONENT_BOX\n\"d\"\n4, 4, 1, 1, 1\n"
                                      "0.1, 0.3, -0.025, 0.15, 0.35, 0.025\n*PART\n4, 1\n"},
        {"*RIGID_BODY_ADD_NODES\n7\n1, P, 3\n", ""},
        {"*SET_PART\n5\n1, 2\n", "*SET_PART\n5\n1, 2\n*SET_PART\n6\n3, 4\n"}}));
  add(make_row("PRESTRESS_BOLT", Check::differs, "3, 4, 9, 1.0, 0.0, 0.0, 0\n",
       {{"*MAT_ELASTIC", "*COMPONENT_BOLT\n\"M10\"\n2, 3, 4, 0, 0, 0, 0\n0.010, 0.03, 0.01, 0.1, 0.0, 0.0\n*MAT_ELASTIC"},
        {"*PART\n1, 1\n2, 1\n", "*PART\n1, 1\n2, 1\n3, 1\n4, 1\n"}}));
  add(make_row("PRESTRESS_BLIND_HOLE_BOLT", Check::differs, "2, 1, 9, 2.0, 5.0e-5, 0.0\n"));
  add(make_row("MERGE", Check::differs, "P, 3, P, 2, 0.0, 1\n",
       {{"16, 0.0, 0.01, 0.02\n", "16, 0.0, 0.01, 0.02\n17, 0.0, 0.0, 0.02\n18, 0.01, 0.0, 0.02\n19, 0.01, 0.01, 0.02\n"
                                   "20, 0.0, 0.01, 0.02\n21, 0.0, 0.0, 0.03\n22, 0.01, 0.0, 0.03\n23, 0.01, 0.01, 0.03\n"
                                   "24, 0.0, 0.01, 0.03\n"},
        {"2, 2, 9, 10, 11, 12, 13, 14, 15, 16\n", "2, 2, 9, 10, 11, 12, 13, 14, 15, 16\n3, 3, 17, 18, 19, 20, 21, 22, 23, 24\n"},
        {"*PART\n2, 1\n", "*PART\n2, 1\n*PART\n3, 1\n"}}));
  add(make_row("BALANCE_SURFACE_MASS", Check::differs, "3, 0\n2, 0, 0.0, 0.0\n",
       {{"10, 0.0, 0.0, 0.005\n", "10, 0.0, 0.0, 0.005\n11, 0.1, 0.0, 0.0\n12, 0.11, 0.0, 0.0\n13, 0.1, 0.01, 0.0\n"
                                   "14, 0.1, 0.0, 0.01\n15, 0.105, 0.0, 0.0\n16, 0.105, 0.005, 0.0\n17, 0.1, 0.005, 0.0\n"
                                   "18, 0.105, 0.0, 0.005\n19, 0.1, 0.005, 0.005\n20, 0.1, 0.0, 0.005\n"},
        {"1, 2, 3, 4, 5, 6, 7, 8, 9, 10\n", "1, 2, 3, 4, 5, 6, 7, 8, 9, 10\n2, 2\n11, 12, 13, 14, 15, 16, 17, 18, 19, 20\n"},
        {"*PART\n1, 1\n", "*PART\n1, 1\n2, 1\n"}}));
  add(make_row("SMS_CLUSTER", Check::differs, "P, 2, 3.0, 0.015, 1, 0.0, 0.0, 0.0\n",
       {{"*PART\n1, 1\n", "*COMPONENT_BOX\n\"second\"\n2, 2, 4, 4, 4\n0.1, 0.0, 0.0, 0.14, 0.04, 0.04\n*PART\n1, 1\n2, 1\n"}}));
  add(make_row("PARTICLE_AIR", Check::differs,
       "\"second charge\"\n2, 0\nUSER, 6, 0, 0, 0, 0, 0, 0\n10.0, 2.5e6, 1.4, 0.001, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
       {{"*PARTICLE_AIR", "*GEOMETRY_BOX\n6\n1.1, -1.0, -1.0, 2.0, 2.0, 2.0\n*PARTICLE_AIR"}}));
  add(make_row("PARTICLE_HE", Check::differs,
       "\"second charge\"\n3, 500\nTNT, 8, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
       {{"*PARTICLE_DOMAIN", "*GEOMETRY_SPHERE\n8\n0.1, 0.1, 0.03, 0.02, 0.0\n*PARTICLE_DOMAIN"}}));
  add(make_row("PARTICLE_SPH", Check::differs,
       "\"more steel\"\n4, 300\n1, 10, 0, 0, 0, 0, 0, 0\n0.02, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
       {{"*PARTICLE_DOMAIN", "*GEOMETRY_BOX\n10\n1.0, 1.0, 1.0, 1.1, 1.1, 1.1\n*PARTICLE_DOMAIN"}}));
  add(make_row("SUBDIVIDE_PART_THICKNESS", Check::differs, "6\n4, 9, 0.02, 0.02, 0.02, 0\n",
       {{"*MAT_ELASTIC", "*COMPONENT_BOX\n\"second plate\"\n2, 4, 4, 4, 1, 0\n0.1, 0.0, 0.0, 0.14, 0.04, 0.001\n*MAT_ELASTIC"},
        {"*PART\n3, 1\n", "*PART\n3, 1\n*PART\n4, 1\n*PART\n5, 1\n*PART\n6, 1\n"},
        {"*SUBDIVIDE_PART_THICKNESS", "*TABLE\n9, 5, 0\n5, 0.2, 1, 1, 0\n6, 0.8, 2, 0, 0\n*SUBDIVIDE_PART_THICKNESS"}}));
  add(make_row("WELD", Check::differs, "11, 1, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n", {{"*WELD", "*SET_NODE\n11\n101, 103, 105\n*WELD"}}));
  add(make_row("VAA_VITAL_VOLUME", Check::differs, "\"block again\"\n12, P, 2, 0.5\n"));
  add(make_row("VAA_MASKING", Check::differs, "6, P, 1\n"));
  add(make_row("REMAP", Check::differs, "2\n2, 1, 1, 1, 1, 1, 0, 0\n"));
  add(make_row("IB_INHIBITION", Check::differs, "2, 4\n"));
  add(make_row("RANDOM_NUMBER_GENERATOR_SEED", Check::differs, "7373\n"));
  // The later record of a node's ignition holds: a hotter start.
  add(make_row("POWDER_BURN_IGNITE", Check::differs, "2\n0.2, 0.2, 0.2, 0, 1.0, 900, 0.05\n"));
  // A first record on a target it does not change, the second on the
  // manual's: the second makes the difference.
  add(make_row("EROSION_CRITERION", Check::differs, "2\nP, 2, 0.0, 0.0, 0.0, 0.2, 0.0, 0.0\n",
       {{"1\nP, 2, 0.0, 0.0, 0.0, 0.2", "1\nP, 1, 0.0, 0.0, 0.0, 0.2"}}));
  add(make_row("GPU_MEMORY", Check::shows, "0, 1\n", {}, "gpu.info", R"(Device 0: +1 MB)"));
  // The last *GPU holds: the second record keeps the elements on the CPU
  // (the command line's --gpu would switch every part on).
  {
    Row gpu = make_row("GPU", Check::differs, "1, 0, 0, 0, 0, 0, 0, 0\n");
    gpu.deck_gpu = true;
    add(gpu);
  }
  // The last *SMP holds (the attention log notes the first).
  add(make_row("SMP", Check::differs, "3\n"));
  // Definitions: the deck names the second one.
  add(make_row("EOS_GRUNEISEN", Check::refers, "", {}, "", "", {{"0.34, 0, 0, 5", "0.34, 0, 0, 7373"}}));
  add(make_row("MERGE_FAILURE_COHESIVE", Check::refers, "", {}, "", "", {{"P, 2, P, 1, 0.0, 1", "P, 2, P, 1, 0.0, 7373"}}));
  {
    Row script = make_row("SCRIPT_PYTHON", Check::refers, "drop.py\n", {}, "", "", {{"lift.speed(x)", "drop.speed(x)"}});
    script.files["drop.py"] = "def speed(x):\n    return -2.0 * x\n";
    add(script);
  }
  // The manual's decks give the records they need.
  for (const char* k : {"INITIAL_MATERIAL_DIRECTION", "INITIAL_STATE_TEXTURE", "PARAMETER", "PARTICLE_SPH_LIST"})
    add(make_row(k, Check::needs));
  // The second record's effect shows in no text or frame of a short run; its
  // set-up reads it: a fault there stops at its line.
  add(make_row("VAA_SPALL", Check::stops, "2, 60.0, 0.05, 10.0\n", {}, "",
       "Fragment material is not present in the VAA material property table (2)"));
  add(make_row("REGULARIZE", Check::stops, "E, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n", {}, "", "Invalid entity type"));
  // A second record whose nodes make no face flags nothing: the set-up
  // reads it and names it with a warning.
  add(make_row("REFINE_INTERFACE", Check::shows, "1, 2, 7, 8\n", {}, "korvane.err",
       R"(#W#REFINE_INTERFACE#deck\.k#[0-9]+,1#No face of the model has these corner nodes: nodes 1, 2, 7, 8)"));
  add(make_row("INITIAL_CONTACT", Check::stops, "1, 7373, 10, 11, 5, 6, 7, 0.0, 0.0, 0.0, 0.0\n", {}, "",
       "Invalid node ID (7373)"));
  add(make_row("POWDER_BURN_SHAPE_FUNCTION", Check::stops, "2\n7373, 8, 0, 0, 0, 0, 0, 0\n", {}, "", "Invalid part ID"));
  {
    Row soil = make_row("PARTICLE_SOIL", Check::stops,
                        "\"more sand\"\n4, 0\nDRY, 7373, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
                        "0, 0, 0, 0, 0, 0, 0, 0\n",
                        {}, "", "Invalid geometry ID (7373)");
    soil.steps = true;
    add(soil);
  }
  // Each message of an error command shows before the run stops.
  add(make_row("OUTPUT_ERROR", Check::stops, "and the second line shows too\n", {{"n = 4\n~if ([%n] < 1)", "n = 0\n~if ([%n] < 1)"}},
       "", "and the second line shows too"));
  // The support switch under its other name.
  add(make_row("OUTPUT_FORMING", Check::differs, "", {{"*FORMING", "*OUTPUT_FORMING"}}, "", "", {}, "FORMING"));
  // A family's member stands for the family.
  add(make_row("MAT_ELASTIC"));
  add(make_row("PROP_DAMAGE_JC"));
  return r;
}

// The member of a keyword family tested for the family.
const std::map<std::string, std::string> kFamilyMember = {
    {"EOS_", "EOS_GRUNEISEN"}, {"MAT_", "MAT_ELASTIC"}, {"MERGE_FAILURE_", "MERGE_FAILURE_COHESIVE"},
    {"PROP_DAMAGE_", "PROP_DAMAGE_JC"}};

// The text of a numbered message, as the program shows it.
std::string message_of(int32_t number) {
  for (std::size_t i = 0; i < korvane::kMessageTextCount; ++i)
    if (korvane::kMessageTexts[i].number == number) return korvane::kMessageTexts[i].text;
  return {};
}

using deck_text::ignorable;
using deck_text::keyword_of;
using deck_text::lines_of;
using deck_text::upper;

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool quoted_line(const std::string& l) {
  const std::string t = trimmed(l);
  return t.size() >= 2 && t.front() == '"' && t.back() == '"';
}

size_t field_count(const std::string& l) { return static_cast<size_t>(std::count(l.begin(), l.end(), ',')) + 1; }

// One record of a command in a deck: its title line (or npos) and data lines
// (indexes into the deck's lines), and the catalogue lines it holds.
struct Record {
  size_t title = std::string::npos;
  std::vector<size_t> lines;
  int held = 0;  // catalogue lines, the one left out included
};

// The records of the command at line k, as the catalogue groups them.
std::vector<Record> records_of(const std::vector<std::string>& ls, size_t k, const input_parser::CommandProperties& p,
                               size_t& end) {
  std::vector<size_t> data;
  size_t i = k + 1;
  for (; i < ls.size(); ++i) {
    if (!ls[i].empty() && (ls[i][0] == '*' || ls[i][0] == '~')) break;
    if (!ignorable(ls[i])) data.push_back(i);
  }
  end = i;
  std::vector<Record> out;
  for (size_t j = 0; j < data.size();) {
    Record r;
    if (p.has_title && quoted_line(ls[data[j]])) r.title = data[j++];
    if (p.optional_id_line == 1 && j < data.size() && field_count(ls[data[j]]) > 1) r.held = 1;
    while (r.held < p.line_count && j < data.size()) {
      r.lines.push_back(data[j++]);
      ++r.held;
    }
    out.push_back(r);
  }
  return out;
}

// A data line of every field at its default.
std::string blank_line(const input_parser::CommandProperties& p, int line) {
  const size_t at = std::min<size_t>(static_cast<size_t>(line), p.structure.size() - 1);
  const size_t n = p.structure[at].size();
  return n > 1 ? std::string(n - 1, ',') : std::string("0");
}

struct Example {
  std::string file;  // manual file name
  int line = 0;
  std::string section;  // the keyword of the entry it stands in
  manual::Example deck;
  std::vector<manual::Example> helpers;
};

std::vector<Example> manual_examples() {
  std::vector<Example> out;
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(kSource / "docs" / "keywords"))
    if (e.path().extension() == ".md") paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  paths.push_back(kSource / "README.md");
  for (const fs::path& p : paths) {
    const std::string text = read_file_text(p.string());
    const std::vector<std::string> ls = lines_of(text);
    std::vector<manual::Example> helpers;
    for (const manual::Example& e : manual::examplesOf(text, p.filename().string())) {
      if (!e.helper_name.empty()) {
        helpers.push_back(e);
        continue;
      }
      Example x;
      x.file = p.filename().string();
      x.line = e.line;
      for (int l = e.line - 1; l >= 0 && x.section.empty(); --l)
        if (ls[static_cast<size_t>(l)].rfind("## *", 0) == 0) x.section = keyword_of(ls[static_cast<size_t>(l)].substr(3));
      x.deck = e;
      x.helpers = helpers;
      helpers.clear();
      out.push_back(x);
    }
  }
  return out;
}

// A deck of two files of binary meshes: a block of one hexahedron in each.
void write_block(const fs::path& file, int32_t first_node, int32_t element, double x0) {
  kbm::BinaryMeshWriter w;
  ASSERT_TRUE(w.open(file.string()));
  ASSERT_TRUE(w.writeHeader());
  std::vector<kbm::Node> nodes;
  for (int k = 0; k < 8; ++k)
    nodes.push_back({first_node + k, static_cast<float>(x0 + 0.1 * ((k == 1 || k == 2 || k == 5 || k == 6) ? 1 : 0)),
                     static_cast<float>(0.1 * ((k == 2 || k == 3 || k == 6 || k == 7) ? 1 : 0)),
                     static_cast<float>(0.1 * (k >= 4 ? 1 : 0))});
  ASSERT_TRUE(w.writeNodes(nodes));
  kbm::LinearHex hex{element, 1, {}};
  for (int k = 0; k < 8; ++k) hex.nodes[static_cast<size_t>(k)] = first_node + k;
  ASSERT_TRUE(w.writeElements(std::vector<kbm::LinearHex>{hex}));
  ASSERT_TRUE(w.close());
}

const char* const kBinaryDeck =
    "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*INCLUDE_BINARY\na.kbm\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n"
    "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -10.0\n0.0, 0.0, 0.0\n*END\n";

// What a run shows: the run report without the lines that change from run
// to run (paths, memory, timings, clock), every text file of the output
// folder but dt.out (its wall clock), and the result frames.
struct Outcome {
  int status = -1;
  std::string out;                           // screen
  std::map<std::string, std::string> texts;  // file -> text
  std::string view;                          // all of it, for comparing
};

std::string report_view(const std::string& info) {
  std::string out;
  bool skip = false;
  for (const std::string& l : lines_of(info)) {
    if (l.rfind("[ ", 0) == 0) skip = l.rfind("[ MEMORY USAGE", 0) == 0 || l.rfind("[ OUTPUT FOLDER", 0) == 0;
    if (l.find("TIMING INFORMATION") != std::string::npos) skip = true;
    if (l.rfind("-----", 0) == 0) continue;
    if (!skip) out += l + "\n";
  }
  return out;
}

Outcome run_deck(const fs::path& dir, const std::string& deck, int route, const std::string& options,
                 const std::map<std::string, std::string>& files, const std::function<void(const fs::path&)>& prepare) {
  fs::create_directories(dir);
  std::ofstream(dir / "deck.k", std::ios::binary) << deck;
  for (const auto& [name, text] : files) std::ofstream(dir / name, std::ios::binary) << text;
  if (prepare) prepare(dir);
  const std::string cmd = "cd '" + dir.string() + "' && timeout -k 2 120 '" + std::string(KORVANE_BINARY) + "' " +
                          kRouteOptions[route] + (options.empty() ? "" : " " + options) +
                          " -i deck.k -o out >run.out 2>&1 </dev/null";
  const int st = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  o.out = read_file_text((dir / "run.out").string());
  std::vector<fs::path> outputs;
  if (fs::exists(dir / "out"))
    for (const auto& e : fs::directory_iterator(dir / "out")) outputs.push_back(e.path());
  std::sort(outputs.begin(), outputs.end());
  o.view = "files:";
  for (const fs::path& f : outputs) o.view += " " + f.filename().string();
  o.view += "\n";
  for (const fs::path& f : outputs) {
    const std::string name = f.filename().string();
    const std::string ext = f.extension().string();
    if (name == "korvane.info") {
      o.texts[name] = read_file_text(f.string());
      o.view += report_view(o.texts[name]);
    } else if (name == "gpu.info" || name == "korvane.err") {
      o.texts[name] = read_file_text(f.string());
    } else if ((ext == ".out" && name != "dt.out") || ext == ".k") {
      o.texts[name] = read_file_text(f.string());
      o.view += name + ":\n" + o.texts[name];
    } else if ((name.rfind("korvane_", 0) == 0 && ext == ".zel") || name == "korvane.bnfo") {
      o.view += name + " " + std::to_string(std::hash<std::string>{}(read_file_text(f.string()))) + "\n";
    }
  }
  fs::remove_all(dir);
  return o;
}

// The first error message of a run's screen, for a failure's message.
std::string first_error(const std::string& out) {
  const size_t e = out.find("Error");
  std::string s = e == std::string::npos ? out.substr(0, 300) : out.substr(e, 300);
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

// Whether a stopped run names `line` of the deck (with or without a field).
bool stops_at(const std::string& out, size_t line) {
  const std::string at = "at line " + std::to_string(line);
  for (size_t p = out.find(at); p != std::string::npos; p = out.find(at, p + 1)) {
    const char next = p + at.size() < out.size() ? out[p + at.size()] : ' ';
    if (next == ' ' || next == ',') return true;
  }
  return false;
}

double captured_sum(const std::string& text, const std::string& rx) {
  double sum = 0.0;
  const std::regex re(rx);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    sum += std::stod((*it)[1].str());
  return sum;
}

// A case: one deck (or two) on one route.
struct Case {
  std::string keyword;
  std::string kind;  // "second record", "one record", "short record"
  int route = 0;
  std::string two, one;  // the two-record deck and its base
  size_t second_line = 0;  // 1-based line of the second record's first line in `two`
  size_t second_data = 0;  // 1-based line of its first data line
  size_t second_lines = 1;  // lines of the second record
  const Row* row = nullptr;
  std::string options;
  std::map<std::string, std::string> files;
  std::function<void(const fs::path&)> prepare;
  std::string message;  // one record: the message text
};

}  // namespace

TEST(RecordSweep, EveryRepeatingCommandTakesItsSecondRecordOnBothRoutes) {
  const input_parser::CommandList catalogue;
  const std::vector<Example> examples = manual_examples();
  ASSERT_FALSE(examples.empty());
  const std::vector<Row> table = rows();
  std::map<std::string, const Row*> row_of;
  for (const Row& r : table) row_of[r.keyword] = &r;

  // The commands: every catalogue row whose records repeat; a family stem
  // through its member.
  std::vector<std::string> commands, not_built;
  for (int32_t id = 0; id < input_parser::numCommands; ++id) {
    std::string k = input_parser::commandIdToString(id);
    if (k.back() == '_') {
      const auto m = kFamilyMember.find(k);
      if (m == kFamilyMember.end()) {
        const input_parser::CommandProperties p = catalogue.getProperties(k);
        EXPECT_FALSE(p.line_count > 0) << "the family *" << k << " has no member to stand for it here";
        continue;
      }
      k = m->second;
    }
    const input_parser::CommandProperties p = catalogue.getProperties(k);
    if (p.line_count < 1 || p.structure.empty()) continue;
    if (keyword::keyword_line_refused("*" + k)) {
      not_built.push_back(k);
      continue;
    }
    commands.push_back(k);
  }
  ASSERT_GT(commands.size(), 150u);

  std::vector<Case> cases;
  std::vector<std::string> problems;
  for (const std::string& k : commands) {
    const input_parser::CommandProperties p = catalogue.getProperties(k);
    const Row* row = row_of.count(k) ? row_of.at(k) : nullptr;
    const input_parser::OneRecordCommand* one = input_parser::oneRecordCommand(k);
    std::string base_text, options;
    std::map<std::string, std::string> files;
    std::function<void(const fs::path&)> prepare;
    if (row != nullptr && row->example == "@binary") {
      base_text = kBinaryDeck;
      prepare = [](const fs::path& dir) {
        write_block(dir / "a.kbm", 1, 1, 0.0);
        write_block(dir / "b.kbm", 11, 2, 0.2);
      };
    } else {
      // The base deck: the row's example, the command's own entry's, or the
      // first example that gives the command.
      const Example* chosen = nullptr;
      for (const Example& e : examples) {
        // A row's example may give the command only through its edits.
        if (row != nullptr && !row->example.empty()) {
          const bool named = row->example == "README" ? e.file == "README.md" : e.section == row->example;
          if (named && chosen == nullptr) chosen = &e;
          continue;
        }
        bool holds = false;
        for (const std::string& l : lines_of(e.deck.text)) holds = holds || keyword_of(l) == k;
        if (!holds) continue;
        if (e.section == k) {
          chosen = &e;
          break;
        }
        if (chosen == nullptr) chosen = &e;
      }
      if (chosen == nullptr) {
        problems.push_back("*" + k + ": no example deck of the manual gives the command (name one in the table)");
        continue;
      }
      base_text = chosen->deck.text;
      if (chosen->deck.gpu && !(row != nullptr && row->deck_gpu)) options += "--gpu 0";
      if (chosen->deck.setup && !(row != nullptr && row->steps)) options += std::string(options.empty() ? "" : " ") + "m=4";
      for (const auto& h : chosen->helpers) files[h.helper_name] = h.text;
    }
    if (row != nullptr) {
      for (const auto& [from, to] : row->edits) {
        const size_t at = base_text.find(from);
        if (at == std::string::npos) {
          problems.push_back("*" + k + ": the edit text \"" + from + "\" is not in the base deck");
          continue;
        }
        base_text.replace(at, from.size(), to);
      }
      for (const auto& [name, text] : row->files) files[name] = text;
    }
    std::vector<std::string> ls = lines_of(base_text);
    size_t k_line = std::string::npos;
    for (size_t i = 0; i < ls.size() && k_line == std::string::npos; ++i)
      if (keyword_of(ls[i]) == k) k_line = i;
    size_t end = 0;
    const std::vector<Record> recs = records_of(ls, k_line, p, end);
    if (recs.empty()) {
      problems.push_back("*" + k + ": the base deck gives the command no data line");
      continue;
    }
    // A deck of several records gives its own second record; else the first
    // record is written whole (its lines left out as blank lines) and the
    // second follows it.
    const bool own = recs.size() >= 2 && !(row != nullptr && !row->second.empty()) && one == nullptr;
    const Record& first = recs.front();
    std::vector<std::string> pad;
    for (int l = first.held; l < p.line_count; ++l) pad.push_back(blank_line(p, l));
    const size_t after = first.lines.empty() ? (first.title != std::string::npos ? first.title : k_line) : first.lines.back();
    std::vector<std::string> second;
    if (row != nullptr && !row->second.empty()) {
      second = lines_of(row->second);
    } else {
      // A copy of the first record, its id field (the first field of its
      // first line, when it names one) taking an id of its own.
      const bool id_first = !p.structure.empty() && !p.structure[0].empty() &&
                            std::set<std::string>{"coid", "gid", "pid", "mid", "nid", "eid"}.count(p.structure[0][0]);
      const bool id_given = !(p.optional_id_line == 1 && first.held > static_cast<int>(first.lines.size()));
      for (size_t j = 0; j < first.lines.size(); ++j) {
        std::string l = trimmed(ls[first.lines[j]]);
        if (j == 0 && id_first && id_given) {
          const size_t comma = l.find(',');
          l = std::string(kSecondId) + (comma == std::string::npos ? std::string() : l.substr(comma));
        }
        second.push_back(l);
      }
      second.insert(second.end(), pad.begin(), pad.end());
    }
    std::vector<std::string> two(ls.begin(), ls.begin() + static_cast<long>(after) + 1);
    two.insert(two.end(), pad.begin(), pad.end());
    size_t second_line = two.size() + 1;
    size_t second_data = second_line;
    if (!second.empty() && p.has_title && quoted_line(second.front())) ++second_data;
    two.insert(two.end(), second.begin(), second.end());
    two.insert(two.end(), ls.begin() + static_cast<long>(after) + 1, ls.end());
    std::string two_text = joined(two), one_text = base_text;
    if (own) {
      // The deck as the manual gives it against its first record alone.
      const Record& r2 = recs[1];
      second.clear();
      if (r2.title != std::string::npos) second.push_back(ls[r2.title]);
      for (size_t j : r2.lines) second.push_back(ls[j]);
      second_line = (r2.title != std::string::npos ? r2.title : r2.lines.front()) + 1;
      second_data = (r2.lines.empty() ? second_line - 1 : r2.lines.front()) + 1;
      std::set<size_t> drop;
      for (size_t r = 1; r < recs.size(); ++r) {
        if (recs[r].title != std::string::npos) drop.insert(recs[r].title);
        drop.insert(recs[r].lines.begin(), recs[r].lines.end());
      }
      std::vector<std::string> alone;
      for (size_t i = 0; i < ls.size(); ++i)
        if (!drop.count(i)) alone.push_back(ls[i]);
      two = ls;
      two_text = base_text;
      one_text = joined(alone);
    }
    if (row != nullptr)
      for (const auto& [from, to] : row->refers) {
        for (std::string* t : {&two_text, &one_text}) {
          const size_t at = t->find(from);
          if (at != std::string::npos) t->replace(at, from.size(), to);
        }
      }
    for (int route = 0; route < 2; ++route) {
      Case c;
      c.keyword = k;
      c.route = route;
      c.row = row;
      c.options = options;
      c.files = files;
      c.prepare = prepare;
      c.second_line = second_line;
      c.second_data = second_data;
      c.second_lines = std::max<size_t>(second.size(), 1);
      if (one != nullptr) {
        // Taken once: a second record in the command, and the record again in
        // a second command.
        c.kind = "one record";
        c.message = message_of(one->message);
        c.two = joined(two);
        cases.push_back(c);
        // The model check refuses it as the run does.
        Case check = c;
        check.kind = "one record, model check";
        const size_t m4 = check.options.find("m=4");
        if (m4 != std::string::npos)
          check.options.replace(m4, 3, "m=1");
        else
          check.options += std::string(check.options.empty() ? "" : " ") + "m=1";
        cases.push_back(check);
        std::vector<std::string> again(ls.begin(), ls.begin() + static_cast<long>(after) + 1);
        again.insert(again.end(), pad.begin(), pad.end());
        again.push_back(ls[k_line]);
        c.second_line = again.size() + 1;
        c.second_data = c.second_line + (!second.empty() && p.has_title && quoted_line(second.front()) ? 1 : 0);
        again.insert(again.end(), second.begin(), second.end());
        again.insert(again.end(), ls.begin() + static_cast<long>(after) + 1, ls.end());
        c.kind = "one record, second command";
        c.two = joined(again);
        cases.push_back(c);
        continue;
      }
      if (row != nullptr && row->check == Check::needs && !own) {
        problems.push_back("*" + k + ": the base deck gives one record, the row expects several");
        break;
      }
      c.kind = "second record";
      c.two = two_text;
      c.one = one_text;
      cases.push_back(c);
      // A last record of one line where records take more (a first line
      // whose id line is left out holds two).
      size_t first_data = 0;
      while (first_data < second.size() && p.has_title && first_data == 0 && quoted_line(second[first_data])) ++first_data;
      const int held = first_data < second.size() && p.optional_id_line == 1 && field_count(second[first_data]) > 1 ? 2 : 1;
      if (p.line_count > held && first_data < second.size()) {
        Case s = c;
        s.kind = "short record";
        std::vector<std::string> short_deck(two.begin(), two.begin() + static_cast<long>(second_line) - 1);
        for (size_t j = 0; j < second.size(); ++j) {
          short_deck.push_back(second[j]);
          if (!(p.has_title && j == 0 && quoted_line(second[j]))) break;
        }
        // The lines after the command as the deck gives them.
        size_t rest = two.size();
        for (size_t i = second_line - 1; i < two.size(); ++i)
          if (!two[i].empty() && (two[i][0] == '*' || two[i][0] == '~')) {
            rest = i;
            break;
          }
        short_deck.insert(short_deck.end(), two.begin() + static_cast<long>(rest), two.end());
        s.two = joined(short_deck);
        s.one.clear();
        cases.push_back(s);
      }
    }
  }
  for (const std::string& p : problems) ADD_FAILURE() << p;

  // The cases on a pool of workers.
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  const unsigned workers = std::clamp(cores, 2u, 8u);
  setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
  const fs::path root = fs::temp_directory_path() / ("korvane_records_" + std::to_string(getpid()));
  fs::remove_all(root);
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::vector<std::string> faults;
  std::map<std::string, int> tally;
  auto work = [&]() {
    for (size_t i; (i = next++) < cases.size();) {
      const Case& c = cases[i];
      const fs::path dir = root / std::to_string(i);
      const std::string who = "*" + c.keyword + " (" + kRouteNames[c.route] + ", " + c.kind + ")";
      std::string fault;
      const Outcome two = run_deck(dir / "two", c.two, c.route, c.options, c.files, c.prepare);
      if (c.kind.rfind("one record", 0) == 0) {
        if (two.status != 1 || two.out.find(c.message) == std::string::npos ||
            !(stops_at(two.out, c.second_line) || stops_at(two.out, c.second_data)))
          fault = "a second record must stop at line " + std::to_string(c.second_line) + " with \"" + c.message +
                  "\": status " + std::to_string(two.status) + ", " + first_error(two.out);
      } else if (c.kind == "short record") {
        if (two.status != 1 || two.out.find("Incomplete record") == std::string::npos ||
            !(stops_at(two.out, c.second_line) || stops_at(two.out, c.second_data)))
          fault = "a last record of one line must stop at line " + std::to_string(c.second_line) +
                  " with 16990: status " + std::to_string(two.status) + ", " + first_error(two.out);
      } else {
        const Check check = c.row != nullptr ? c.row->check : Check::differs;
        if (check == Check::stops) {
          if (two.status != 1 || two.out.find(c.row->text) == std::string::npos)
            fault = "the second record's fault must stop the run with \"" + c.row->text + "\": status " +
                    std::to_string(two.status) + ", " + first_error(two.out);
          else if (c.keyword != "OUTPUT_ERROR") {
            bool within = false;
            for (size_t l = c.second_line; l < c.second_line + c.second_lines; ++l) within = within || stops_at(two.out, l);
            if (!within)
              fault = "the second record's fault must stop at one of its lines, from " + std::to_string(c.second_line) +
                      ": " + first_error(two.out);
          }
        } else if (two.status != 0) {
          fault = "the deck with two records must run: status " + std::to_string(two.status) + ", " +
                  first_error(two.out);
        } else {
          const Outcome one = run_deck(dir / "one", c.one, c.route, c.options, c.files, c.prepare);
          const std::string file = c.row != nullptr && !c.row->file.empty() ? c.row->file : "korvane.info";
          switch (check) {
            case Check::refers:
            case Check::needs:
              if (one.status == 0)
                fault = check == Check::needs ? "the deck runs with its first record alone: the others are not needed"
                                              : "the deck runs without the second record it names";
              break;
            case Check::twice: {
              const double a = captured_sum(one.texts.count(file) ? one.texts.at(file) : "", c.row->text);
              const double b = captured_sum(two.texts.count(file) ? two.texts.at(file) : "", c.row->text);
              if (one.status != 0 || a <= 0.0 || b != 2.0 * a)
                fault = "two records must give twice the count of one in " + file + ": " + std::to_string(b) +
                        " against " + std::to_string(a) + " (base status " + std::to_string(one.status) + ")";
              break;
            }
            case Check::shows: {
              const std::regex re(c.row->text);
              const bool in_two = two.texts.count(file) && std::regex_search(two.texts.at(file), re);
              const bool in_one = one.texts.count(file) && std::regex_search(one.texts.at(file), re);
              if (!in_two || in_one)
                fault = file + (in_two ? " shows \"" + c.row->text + "\" with one record too"
                                       : " does not show \"" + c.row->text + "\" with two records");
              break;
            }
            default:
              if (one.status != 0)
                fault = "the base deck must run: status " + std::to_string(one.status) + ", " + first_error(one.out);
              else if (one.view == two.view)
                fault = "the second record changes nothing the run writes (run report, text series, decks, frames)";
              break;
          }
        }
      }
      std::lock_guard<std::mutex> guard(lock);
      ++tally[c.kind + (fault.empty() ? "" : " (failed)")];
      if (!fault.empty()) faults.push_back(who + ": " + fault);
      fs::remove_all(dir);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  fs::remove_all(root);
  std::ostringstream summary;
  summary << commands.size() << " commands whose records repeat, " << cases.size() << " cases:";
  for (const auto& [kind, n] : tally) summary << " " << kind << " " << n << ";";
  summary << " not built (refused at their keyword line):";
  for (const auto& k : not_built) summary << " *" << k;
  std::printf("%s\n", summary.str().c_str());
  ::testing::Test::RecordProperty("summary", summary.str());
  std::sort(faults.begin(), faults.end());
  for (const std::string& f : faults) ADD_FAILURE() << f;
}

// The keyword route reads a record of every command whose records repeat in
// the catalogue's lines: its layout has a card for each line (the id line it
// reads apart counted), so that no line of a record is read as the next
// record's, and it ends the record there.
TEST(RecordRepetition, TheKeywordRouteHasACardForEveryLineOfARecord) {
  const input_parser::CommandList catalogue;
  int checked = 0;
  for (const std::string& k : manual::catalogueKeywords()) {
    const input_parser::CommandProperties p = catalogue.getProperties(k);
    if (p.command_id < 0 || p.line_count < 1 || p.structure.empty() || k == "PARAMETER") continue;
    if (keyword::keyword_line_refused("*" + k)) continue;
    const keyword::KeywordEntry e = keyword::lookup_keyword("*" + k);
    ASSERT_TRUE(e.valid) << "*" << k;
    int cards = 0;
    while (cards < 11 && e.params.layout.compare(30 * static_cast<size_t>(cards), 1, "(") == 0) ++cards;
    const int apart = p.optional_id_line == 1 && e.params.id_line == 1 ? 1 : 0;
    EXPECT_GE(cards + apart, p.line_count) << "*" << k << ": " << cards << " cards for a record of " << p.line_count
                                           << " lines";
    ++checked;
  }
  EXPECT_GT(checked, 150);
}
