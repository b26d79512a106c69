// A command written inside a *TRANSFORM block with offsets acts as the same
// command written after the block with the offsets added by hand to each of
// its id fields: the field facts of the keyword catalogue say which field
// takes which offset (node, element, part, material, or the general one of
// geometries, curves, systems and command ids; an entity id that of its
// entity kind), and the test adds them from there. The runs write the same
// text series and run report on both routes.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "input_parser/keyword_fields.h"
#include "tests/support/deck_run.h"

namespace {

class OffsetBlockCommands : public DeckRunTest {};

const char* const kModel =
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 0.01, 0.0, 0.0\n3, 0.01, 0.01, 0.0\n4, 0.0, 0.01, 0.0\n5, 0.0, 0.0, 0.01\n"
    "6, 0.01, 0.0, 0.01\n7, 0.01, 0.01, 0.01\n8, 0.0, 0.01, 0.01\n*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n*CURVE\n7\n0.0, 1.0e3\n1.0, 1.0e3\n";

// The block's offsets: nodes, elements, parts, materials, the general one.
constexpr int kNodeOffset = 100, kElementOffset = 100, kPartOffset = 10, kMaterialOffset = 3, kGeneralOffset = 50;

// A cube and its copy in place (the block moves nothing), the command inside
// the block or after it.
std::string deck(const std::string& inside, const std::string& after) {
  return std::string("*UNIT_SYSTEM\nSI\n*TIME\n2.0e-6\n") + kModel + "*TRANSFORM\n1.0, 1.0, 1.0, " +
         std::to_string(kNodeOffset) + ", " + std::to_string(kElementOffset) + ", " + std::to_string(kPartOffset) +
         ", " + std::to_string(kMaterialOffset) + ", " + std::to_string(kGeneralOffset) +
         "\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0\n" + kModel + inside + "*TRANSFORM_END\n1\n" +
         after + "*OUTPUT_NODE\nN, 3\n*OUTPUT_NODE\nN, 103\n*OUTPUT_NODE\nN, 7\n*OUTPUT_NODE\nN, 107\n*END\n";
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The commands with the block's offsets added to every id field the field
// facts name, as the block adds them.
std::string withOffsets(const std::string& commands) {
  std::istringstream in(commands);
  std::string out, keyword;
  int line = 0;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l[0] == '*') {
      keyword = l.substr(1);
      line = 0;
      out += l + "\n";
      continue;
    }
    if (l.empty() || l[0] == '"' || l[0] == '$') {
      out += l + "\n";
      continue;
    }
    ++line;
    std::vector<std::string> fields;
    std::istringstream f(l);
    for (std::string t; std::getline(f, t, ',');) fields.push_back(trim(t));
    std::string entity;
    for (size_t k = 0; k < fields.size(); ++k) {
      const input_parser::FieldFacts* facts =
          input_parser::findFieldFacts(keyword, line, static_cast<std::int32_t>(k) + 1);
      const std::string type = facts ? facts->type : "";
      if (!facts) {
        entity = fields[k];
        continue;
      }
      int offset = 0;
      if (type == "nid") offset = kNodeOffset;
      else if (type == "eid") offset = kElementOffset;
      else if (type == "pid") offset = kPartOffset;
      else if (type == "mid") offset = kMaterialOffset;
      else if (type == "gid" || type == "coid") offset = kGeneralOffset;
      else if (type == "enid")
        offset = entity == "N" ? kNodeOffset
                 : entity == "E" ? kElementOffset
                 : entity == "P" ? kPartOffset
                 : entity == "M" ? kMaterialOffset
                                 : kGeneralOffset;
      if (offset == 0 || fields[k].empty() || fields[k].find_first_not_of("-0123456789") != std::string::npos)
        continue;
      const int v = std::stoi(fields[k]);
      if (v != 0) fields[k] = std::to_string(v > 0 ? v + offset : v - offset);
    }
    for (size_t k = 0; k < fields.size(); ++k) out += (k ? ", " : "") + fields[k];
    out += "\n";
  }
  return out;
}

// The text series of the last run (not the time-step series, which holds the
// clock time) and its run report without dates, folders, memory use and
// timings.
std::map<std::string, std::string> results(const std::filesystem::path& folder) {
  std::map<std::string, std::string> all;
  static const std::regex kVaries(R"([AP]M\|| MB|out/|[Tt]ime|initialization|output  |elapsed|CPU|line)");
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name == "dt.out" || (name != "korvane.info" && e.path().extension() != ".out")) continue;
    std::istringstream in(read_file_text(e.path().string()));
    std::string kept;
    for (std::string l; std::getline(in, l);) {
      if (name == "korvane.info" && l.find("TIMING INFORMATION") != std::string::npos) break;
      if (name != "korvane.info" || !std::regex_search(l, kVaries)) kept += l + "\n";
    }
    all[name] = kept;
  }
  return all;
}

TEST_F(OffsetBlockCommands, ACommandInsideABlockActsOnTheBlocksCopy) {
  const char* const commands[] = {
      "*INITIAL_TEMPERATURE\nP, 1, 0, 400.0\n",
      "*INITIAL_TEMPERATURE\nN, 3, 0, 400.0\n",
      "*LOAD_DAMPING\nP, 1, 7, 0.0, 0.0, 0.0, 0\n",
      "*LOAD_FORCE\n2\nN, 7, 1, 7, 0, 0.0, 0.0, 0.0\n",
      "*BC_MOTION\n1\nN, 2, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n",
      "*BC_MOTION\n1\nP, 1, 0, 0, 0, 0, 0.0, 0.0\n1, 3, 7, -1.0, 0\n",
      "*OUTPUT_NODE\nN, 3\n",
      "*OUTPUT_ELEMENT\nE, 1\n",
      "*ADD_MASS\n5, P, 1, 0.01, 0\n",
      "*INITIAL_VELOCITY\nP, 1, 5.0, 0.0, 0.0\n0, 0, 0, 0, 0, 0\n",
      "*INITIAL_DISPLACEMENT\nN, 3, 0.001, 0.0, 0.0\n",
      "*COORDINATE_SYSTEM_NODE\n9, 1, 2, 4\n*LOAD_CENTRIFUGAL\nP, 1, 7, 9\n",
      "*BC_TEMPERATURE\nP, 1, 7, 1.0, 0.0, 0.0\n",
      "*LOAD_SHEAR\nP, 1, 7, 0, 0, 0, 0.0, 0.0\n",
      "*INITIAL_STRESS_NODE\n1.0\n3, 1.0e6, 0.0, 0.0, 0.0, 0.0, 0.0\n",
      "*COORDINATE_SYSTEM_NODE\n9, 1, 2, 4\n*OUTPUT_SECTION\n4, P, 1, 9, 0.0, 0.0, 0\n",
      "*PART\n2, 1\n*GEOMETRY_BOX\n6\n-1.0, -1.0, -1.0, 1.0, 1.0, 1.0\n*CHANGE_PART_ID\n3\n1, 2, 6, 0\n",
      "*EROSION_CRITERION\n4\nP, 1, 0.0, 0.0, 0.0, 0.5, 0.0, 0.0\n",
      "*CONNECTOR_SPRING\n4, 3, 7, 0.001, 1.0e3, 0.0, 0.0, 0, 0.0\n",
  };
  for (const char* command : commands)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + command);
      const RunResult inside = run_deck(route, deck(command, ""));
      EXPECT_EQ(inside.status, 0) << inside.out << inside.err;
      const auto a = results(dir_ / "out");
      const RunResult after = run_deck(route, deck("", withOffsets(command)));
      EXPECT_EQ(after.status, 0) << after.out << after.err;
      const auto b = results(dir_ / "out");
      EXPECT_EQ(a.size(), b.size());
      for (const auto& [name, text] : a)
        if (b.count(name)) {
          EXPECT_EQ(text, b.at(name)) << name;
        }
    }
}

}  // namespace
