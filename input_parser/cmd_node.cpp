#include "input_parser/cmd_node.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "input_parser/command_services.h"
#include "input_parser/fixed_columns.h"
#include "input_parser/keyword_fields.h"
#include "io/kbm.h"

namespace input_parser {

namespace {

const std::vector<int> kNodeColumns = {8, 16, 16, 16, 10, 10};

}  // namespace

Node::~Node() = default;

void Node::appendTransformed(const std::vector<std::array<double, 3>>& points) {
  if (points.empty()) return;
  const auto moved = include_transform.transform.transformPoints(points);
  coordinates.insert(coordinates.end(), moved.begin(), moved.end());
}

ParseResult Node::parse() {
  error_line = 0;
  error_field = 0;
  repeated_id = 0;
  if (lines.empty()) return {OK, ""};
  std::vector<std::array<double, 3>> points;
  std::vector<std::size_t> pointLines;  // the line (of this block) of each point
  points.reserve(lines.size());
  pointLines.reserve(lines.size());
  ParseResult result{OK, ""};
  // Line (of this block) of the largest id read so far.
  std::size_t largestLine = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> fields = splitLine(lines[i], kNodeColumns);
    if (fields.size() > 1 && lines[i].find(',') == std::string::npos) {
      // Read in columns: a number wider than its field would be cut in two.
      if (const int k = numberAcrossColumns(lines[i], kNodeColumns); k > 0) {
        result = {ERROR, "Number in field " + std::to_string(k) +
                             " of command *NODE runs on past its columns into the next field: separate fields by commas"};
        error_line = sourceLine(i) - line;
        error_field = k;
        break;
      }
    }
    // A node line holds six values: one past them is refused at its field,
    // never dropped, as the keyword route refuses it (in a line of columns,
    // text past column 76).
    const bool columns = lines[i].find(',') == std::string::npos;
    std::size_t extra = 0;
    if (columns && fields.size() > 1) {
      if (lines[i].size() > 76 && lines[i].find_first_not_of(" \t\r", 76) != std::string::npos) extra = 7;
    } else {
      for (std::size_t f = 6; f < fields.size() && extra == 0; ++f)
        if (!trimText(fields[f]).empty()) extra = f + 1;
    }
    if (extra != 0) {
      result = {ERROR, "More values in the line than the command reads: a node line holds six, field " +
                           std::to_string(extra) + " in command *NODE"};
      error_line = sourceLine(i) - line;
      error_field = static_cast<std::int32_t>(extra);
      break;
    }
    double v[5] = {0, 0, 0, 0, 0};
    bool given[5] = {false, false, false, false, false};
    for (std::size_t f = 0; f < 5 && f < fields.size(); ++f) {
      const std::string t = trimText(fields[f]);
      if (t.empty()) continue;
      // Every field is a number or an expression that gives a finite one:
      // text, "nan", an unknown parameter or a broken expression is refused
      // with its field, never read as 0.
      double value = 0.0;
      const ParseResult read = stringToNumber(t, value);
      if (read.first != OK || !std::isfinite(value)) {
        // Messages of expressions that cannot be read quote the text already.
        const bool quoted = read.first != OK && read.second.find(':') != std::string::npos;
        const std::string why = read.first != OK ? read.second : std::string("Value is not a finite number");
        result = {ERROR, why + (quoted || hidden() ? std::string() : ": " + t) + " in field " + std::to_string(f + 1) +
                             " of command *NODE"};
        error_line = sourceLine(i) - line;
        error_field = static_cast<std::int32_t>(f) + 1;
        break;
      }
      // A coordinate stays within the range of every real field: beyond it
      // the volumes, masses and centre of gravity formed from it overflow.
      if (f >= 1 && f <= 3 && !(std::fabs(value) <= kLargestReal)) {
        static const char* const kAxes[] = {"x", "y", "z"};
        const FieldFacts facts{"NODE", 1, static_cast<std::int32_t>(f) + 1, "double", kAxes[f - 1], "length", "0",
                               "any", ""};
        error_line = sourceLine(i) - line;
        error_field = static_cast<std::int32_t>(f) + 1;
        result = {ERROR, std::string(kFieldRangeText) + " (" + std::to_string(kFieldRangeMessage) +
                             "): " + fieldRangeDetail(&facts, error_field, false, t, hidden()) + " in command *NODE"};
        break;
      }
      v[f] = value;
      given[f] = true;
    }
    if (result.first != OK) break;
    std::int32_t id = 0, code = 0;
    // A fraction is no node id: refused as the keyword route refuses it (it
    // was rounded in silence).
    if (given[0] && std::isfinite(v[0]) && std::trunc(v[0]) != v[0]) {
      error_line = sourceLine(i) - line;
      error_field = 1;
      result = {ERROR, std::string(kFieldRangeText) + " (" + std::to_string(kFieldRangeMessage) +
                           "): " + fieldRangeDetail(nullptr, 1, true, trimText(fields[0]), hidden()) +
                           " in command *NODE"};
      break;
    }
    if (given[0] && !roundToInt32(v[0], id)) {
      result = {ERROR, "Invalid node ID " + (hidden() ? std::string("<concealed>") : trimText(fields[0]))};
      error_line = sourceLine(i) - line;
      break;
    }
    if (given[4] && !roundToInt32(v[4], code)) code = 0;
    // A node line has five fields: a value other than 0 in a sixth is read
    // by no model, taken with the warning at its field; one that is no
    // number is refused there as in any field.
    if (fields.size() > 5) {
      const std::string t = trimText(fields[5]);
      double value = 0.0;
      if (!t.empty()) {
        const ParseResult read = stringToNumber(t, value);
        if (read.first != OK || !std::isfinite(value)) {
          error_line = sourceLine(i) - line;
          error_field = 6;
          result = {ERROR, (read.first != OK ? read.second : std::string("Value is not a finite number")) +
                               (hidden() ? std::string() : ": " + t) + " in field 6 of command *NODE"};
          break;
        }
        if (value != 0.0)
          deckServices().log(reporter,
                             {WARNING, std::string(kUnusedFieldText) + " (" + std::to_string(kUnusedFieldMessage) +
                                           "): " + unusedFieldDetail(nullptr, 6, t, hidden()) + " in command *NODE"},
                             src_file, static_cast<std::uint64_t>(sourceLine(i)), 6);
      }
    }
    // Node ids start at 1 (a written 0 takes the node offset of an include
    // in force) and the constraint code is one of 0 to 7: refused at the
    // node's line with the value, as the model's set-up refuses them.
    if (id < 0 || (id == 0 && (include_transform.nid_offset & 0xffffffffu) == 0)) {
      error_line = sourceLine(i) - line;
      error_field = 1;
      result = {ERROR, "Invalid node ID (16): node ID " + (hidden() ? std::string("<concealed>") : std::to_string(id)) +
                           " in command *NODE; node ids start at 1"};
      break;
    }
    id = addOffset(id, include_transform.nid_offset);
    if (given[4] && !(v[4] > -0.5 && v[4] < 7.5)) {
      error_line = sourceLine(i) - line;
      error_field = 5;
      result = {ERROR, "Invalid value (171): field 5 (constraint code) = " +
                           (hidden() ? std::string("<concealed>") : trimText(fields[4])) +
                           " in command *NODE; allowed: 0 to 7"};
      break;
    }
    if (!idSet.insert(id).second) {
      result = {ERROR, "Duplicate node ID found: " + std::to_string(id)};
      repeated_id = id;
      error_line = sourceLine(i) - line;
      break;
    }
    ids.push_back(id);
    codes.push_back(code);
    points.push_back({v[1], v[2], v[3]});
    pointLines.push_back(i);
    if (ids.size() == 1 || id > largest.id) {
      largest.id = id;
      largestLine = i;
    }
  }
  if (largestLine < lines.size()) {
    largest.file = src_file;
    largest.line = sourceLine(largestLine);
  }
  // Ids, codes and coordinates of the lines read so far stay together.
  const std::size_t before = coordinates.size();
  appendTransformed(points);
  // A transform's scale can carry a node beyond that range too.
  for (std::size_t k = before; result.first == OK && k < coordinates.size(); ++k)
    for (int d = 0; d < 3; ++d)
      if (!(std::fabs(coordinates[k][d]) <= kLargestReal)) {
        static const char* const kAxes[] = {"x", "y", "z"};
        char value[40];
        std::snprintf(value, sizeof value, "%.6g", coordinates[k][d]);
        error_line = sourceLine(pointLines[k - before]) - line;
        error_field = d + 2;
        result = {ERROR, std::string(kFieldRangeText) + " (" + std::to_string(kFieldRangeMessage) + "): field " +
                             std::to_string(error_field) + " (" + kAxes[d] + ")" +
                             (hidden() ? std::string() : std::string(" = ") + value) +
                             " after the *TRANSFORM around the node; allowed: [-3.4e38, 3.4e38] in command *NODE"};
        break;
      }
  lines.clear();
  return result;
}

ParseResult Node::parseKBM(const std::string& path) {
  Korvane::KBM::BinaryMeshReader reader;
  if (!reader.open(path)) return {ERROR, "Could not open file"};
  const std::size_t before = ids.size();
  bool finite = true;
  std::int32_t bad_node = 0;
  bool meshNodes = false;
  std::int32_t meshLargest = 0;
  reader.setNodeCallback([this, &finite, &bad_node, &meshNodes, &meshLargest](const Korvane::KBM::Node* nodes, std::uint64_t count) {
    std::vector<std::array<double, 3>> points;
    points.reserve(count);
    ids.reserve(ids.size() + count);
    codes.reserve(codes.size() + count);
    for (std::uint64_t k = 0; k < count; ++k) {
      if (finite && !(std::isfinite(double{nodes[k].x}) && std::isfinite(double{nodes[k].y}) &&
                      std::isfinite(double{nodes[k].z}))) {
        finite = false;
        bad_node = nodes[k].id;
      }
      ids.push_back(addOffset(nodes[k].id, include_transform.nid_offset));
      if (!meshNodes || ids.back() > meshLargest) meshLargest = ids.back();
      meshNodes = true;
      codes.push_back(0);
      points.push_back({double{nodes[k].x}, double{nodes[k].y}, double{nodes[k].z}});
    }
    appendTransformed(points);
  });
  auto [ok, message] = reader.read();
  if (ok && !finite) {
    ok = false;
    message = "node coordinate is not a finite number (node ID " + std::to_string(bad_node) + ")";
  }
  if (!ok) {
    // Nothing of a refused file is kept.
    ids.resize(before);
    codes.resize(before);
    coordinates.resize(before);
    return {ERROR, "Could not read file: " + message};
  }
  if (meshNodes && (before == 0 || meshLargest > largest.id)) largest = {meshLargest, path, 0};
  return {OK, ""};
}

void Node::getNodeData(std::int32_t* idsOut, double* valuesOut) const {
  for (std::size_t k = 0; k < ids.size(); ++k) {
    idsOut[k] = ids[k];
    double* v = valuesOut + 5 * k;
    v[0] = coordinates[k][0];
    v[1] = coordinates[k][1];
    v[2] = coordinates[k][2];
    v[3] = static_cast<double>(codes[k]);
    v[4] = 0.0;
  }
}

void Node::printCommandInfo() {
  std::cout << "Nodes:  " << ids.size() << "\n";
  for (std::int32_t id : ids) std::cout << " Node ID: " << id << "\n";
}

}  // namespace input_parser
