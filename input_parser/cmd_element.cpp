/*
 * Turns the element lines of a deck block, or the contents of a KBM mesh file, into one table per
 * element family, and later serves those tables as records, counts, flat buffers and source
 * positions. parse() notes where the block's lines sit among all data lines, then hands them to
 * elementSolid(), which picks the family from the node pattern, or to elementType(), which picks
 * it from the keyword. Both read lines through lineIds(), check nodes through nodeIdField() and
 * end in store(), which reads the shared elementPlace, so that member must be set first.
 * parseKBM() calls store() from reader callbacks instead and cuts the tables back if the read
 * fails. Ids are stored with the include offsets already added, so locateNode() has to add them
 * again when it compares with the text of the file.
 */
#include "input_parser/cmd_element.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "input_parser/command_services.h"
#include "input_parser/keyword_fields.h"
#include "input_parser/line_processor.h"
#include "io/kbm.h"
#include "solver/elements/mirror_nodes.h"

namespace input_parser {

namespace {

// Ten fields of 8 columns. lineIds() and locateNode() must split with the same widths, or the
// field numbers found on reading back would not match those of the first reading.
const std::vector<int> kElementColumns(10, 8);

// A hexahedron line whose repeated nodes are neither a tetrahedron's nor a
// prism's.
constexpr std::int32_t kUnknownSolidMessage = 16870;
constexpr const char* kUnknownSolidText = "The nodes of the element repeat in no pattern of a hexahedron, prism or tetrahedron";

// Ends the process instead of returning an error: getElementSize() and getElementData() have no
// result through which they could report one.
[[noreturn]] void unknownType() {
  std::cerr << "Unknown element type" << std::endl;
  std::exit(1);
}

}  // namespace

Element::~Element() = default;

// The body stands in this source file, so another source file can only link against the sizes
// instantiated below. A family with a new node count that is mirrored elsewhere needs its own line
// there.
template <std::size_t N>
void Element::mirrorSolidNodes(std::array<std::int32_t, N>& nodes) {
  mirror_nodes::mirror<N>(nodes.data());
}

template void Element::mirrorSolidNodes<4>(std::array<std::int32_t, 4>&);
template void Element::mirrorSolidNodes<6>(std::array<std::int32_t, 6>&);
template void Element::mirrorSolidNodes<8>(std::array<std::int32_t, 8>&);
template void Element::mirrorSolidNodes<10>(std::array<std::int32_t, 10>&);
template void Element::mirrorSolidNodes<18>(std::array<std::int32_t, 18>&);
template void Element::mirrorSolidNodes<20>(std::array<std::int32_t, 20>&);
template void Element::mirrorSolidNodes<27>(std::array<std::int32_t, 27>&);
template void Element::mirrorSolidNodes<40>(std::array<std::int32_t, 40>&);
template void Element::mirrorSolidNodes<64>(std::array<std::int32_t, 64>&);

bool Element::areAllValuesUnique(const std::array<std::int32_t, 8>& v) {
  for (std::size_t a = 0; a < 8; ++a)
    for (std::size_t b = a + 1; b < 8; ++b)
      if (v[a] == v[b]) return false;
  return true;
}

// Compares neighbours only, which is enough for equality of the whole tail: n = 4 tests v[5] with
// v[4], v[6] with v[5] and v[7] with v[6]. The guard on n keeps k - 1 from going below index 0,
// and n of 1 or less gives true because the loop does not run.
bool Element::areLastNElementsSame(const std::array<std::int32_t, 8>& v, int n) {
  if (n > 8) return false;
  for (int k = 8 - n + 1; k < 8; ++k)
    if (v[static_cast<std::size_t>(k)] != v[static_cast<std::size_t>(k - 1)]) return false;
  return true;
}

// The last test keeps out a tail of four equal nodes, which is a tetrahedron's pattern. The first
// four nodes are not looked at.
bool Element::areLastTwoPairsValid(const std::array<std::int32_t, 8>& v) {
  return v[4] == v[5] && v[6] == v[7] && v[4] != v[6];
}

// Tries the last name first, since successive blocks often share a file, then searches the rest,
// so a name is held once. Names are only appended, which keeps the indices already stored in the
// tables and blocks valid.
std::int32_t Element::fileIndex(const std::string& file) {
  if (fileNames.empty() || fileNames.back() != file) {
    for (std::size_t k = 0; k < fileNames.size(); ++k)
      if (fileNames[k] == file) return static_cast<std::int32_t>(k);
    fileNames.push_back(file);
  }
  return static_cast<std::int32_t>(fileNames.size() - 1);
}

// The vectors of a family run in parallel: index k describes one element in all of them, so they
// must grow together. This method checks no duplicates; the callers that read deck lines look in
// idSet beforehand.
template <std::size_t N>
void Element::store(ElementData<N>& family, std::int32_t id, std::int32_t part,
                    const std::array<std::int32_t, N>& nodes, std::int32_t file, std::int32_t lineNumber,
                    bool fromLines) {
  family.ids.push_back(id);
  family.parts.push_back(part);
  family.nodes.push_back(nodes);
  family.files.push_back(file);
  family.lines.push_back(lineNumber);
  // The caller must have set elementPlace for this very element before a deck line is stored.
  family.places.push_back(fromLines ? elementPlace : -1);
  // Only ids from deck lines enter the set, so parseKBM() can undo its elements without touching
  // it.
  if (fromLines) family.idSet.insert(id);
}

ParseResult Element::parse() {
  error_line = 0;
  error_field = 0;
  // ELEMENT_SOLID falls to the last branch with 1 although its card may be split over two lines;
  // elementSolid() handles the split itself and does not use this count.
  if (name == "ELEMENT_QTET" || name == "ELEMENT_LPRISM" || name == "ELEMENT_QPRISM") linesPerElement = 2;
  else if (name == "ELEMENT_CTET") linesPerElement = 3;
  else if (name == "ELEMENT_QHEX") linesPerElement = 4;
  else if (name == "ELEMENT_CHEX") linesPerElement = 8;
  else if (name == "ELEMENT_CPRISM") linesPerElement = 5;
  else linesPerElement = 1;
  // Must come before the block's lines are appended, because dataLines.size() is then the index of
  // its first line. The offset is kept per block since include_transform may differ when
  // locateNode() is called later.
  blocks.push_back({dataLines.size(), fileIndex(src_file), include_transform.nid_offset});
  for (std::size_t j = 0; j < lines.size(); ++j) dataLines.push_back(sourceLine(j));
  const ParseResult r = (name == "ELEMENT_SOLID" || name == "ELEMENT_LHEX") ? elementSolid() : elementType();
  // The block's lines are consumed either way: kept lines would be read
  // again with the next block of the keyword.
  lines.clear();
  return r;
}

// Reads cards of id, part and up to eight nodes, on one line or split after the part, and chooses
// hexahedron, prism or tetrahedron from absent or repeated nodes. It stops at the first bad card;
// elements stored before it stay in the tables.
ParseResult Element::elementSolid() {
  const std::int32_t file = fileIndex(src_file);
  const bool mirrored = include_transform.mode == 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t first = i;
    std::vector<std::int32_t> v;
    if (const ParseResult r = lineIds(i, true, v); r.first != OK) return r;
    // Lines of the command counted from 1.
    const std::string at = std::to_string(first + 1);
    // Exactly two values mean a split card: id and part here, the nodes on the next line. That
    // line is read with header false, as its first value is a node and not an element id.
    if (v.size() == 2) {
      if (i + 1 >= lines.size()) {
        error_line = sourceLine(first) - line;
        return {ERROR, "Missing node line after split ELEMENT_SOLID header in line " + at};
      }
      std::vector<std::int32_t> n;
      if (const ParseResult r = lineIds(i + 1, false, n); r.first != OK) return r;
      if (n.size() != 8 && n.size() != 6) {
        error_line = sourceLine(first + 1) - line;
        // A value past the eighth node stands in a field the line has not.
        if (n.size() > 8) error_field = 9;
        return {ERROR, "Expected 8 node IDs (or 6 for a prism) after split ELEMENT_SOLID header in line " + at +
                           ", found " + std::to_string(n.size())};
      }
      // From here on a split card has the same layout as a one-line card, with the nodes from
      // v[2]. Advancing i keeps the node line from being read as the next element, and i != first
      // marks the card as split below.
      v.insert(v.end(), n.begin(), n.end());
      ++i;
    } else if (v.size() != 10 && v.size() != 8) {
      error_line = sourceLine(first) - line;
      // A value past the tenth stands in a field the line has not.
      if (v.size() > 10) error_field = 11;
      return {ERROR, "Invalid number of elements in line " + at + " for command ELEMENT_SOLID: " +
                         std::to_string(v.size()) +
                         " values, expected 10 (or 8 for a prism, or 2 and 8 or 6 on the next line)"};
    }
    // A six-node card (a prism) leaves nodes 7 and 8 out or at 0.
    v.resize(10, 0);
    const std::int32_t id = addOffset(v[0], include_transform.eid_offset);
    const std::int32_t part = addOffset(v[1], include_transform.pid_offset);
    // The node ids stand on the element's line from field 3, or on the next
    // line from field 1.
    // Nodes 5 to 8 left at 0 make a four-node card: a tetrahedron; nodes 7
    // and 8 left at 0 after a fifth node a six-node card: a prism whose
    // bottom is nodes 1, 2, 3 and whose top is nodes 4, 5, 6, each above
    // the node three places before it.
    const bool fourNodes = v[6] == 0 && v[7] == 0 && v[8] == 0 && v[9] == 0;
    // v[6] to v[9] hold nodes 5 to 8 as written. The test must use these values, because an absent
    // node is no longer 0 once a node offset has been added.
    const bool sixNodes = !fourNodes && v[8] == 0 && v[9] == 0;
    // Only the nodes the card really uses are checked, so the zeros of a shorter card are not
    // reported as missing nodes.
    for (std::size_t k = 0; k < 8; ++k) {
      if (fourNodes && k >= 4) break;
      if (sixNodes && k >= 6) break;
      // Node 5 (k = 4) stands in field 7 of a one-line card, after id and part, and in field 5 of
      // a split card's second line.
      const bool split = i != first;
      if (const ParseResult r = nodeIdField(split ? i : first, split ? k + 1 : k + 3, v[k + 2], id); r.first != OK)
        return r;
    }
    std::array<std::int32_t, 8> n{};
    // Absent nodes are shifted too, all by the same offset. The last four of a four-node card
    // therefore stay equal to one another, and the repeat tests below take it for a tetrahedron
    // without a branch of its own.
    for (std::size_t k = 0; k < 8; ++k) n[k] = addOffset(v[k + 2], include_transform.nid_offset);
    const std::int32_t lineNumber = sourceLine(first);
    // Generic over the family, so one body checks, mirrors and stores for every solid shape here.
    // Duplicates are looked for only within the family the card ends up in. The nodes come by
    // value, so mirroring changes the copy and not n.
    auto keep = [&](auto& family, auto nodes) -> ParseResult {
      if (family.idSet.count(id)) {
        error_line = sourceLine(first) - line;
        return {ERROR, "Duplicate element ID found: " + std::to_string(id)};
      }
      // Mirroring comes after the shape has been chosen: the repeat tests depend on the positions
      // of the nodes on the card.
      if (mirrored) mirrorSolidNodes(nodes);
      elementPlace = static_cast<std::int32_t>(blocks.back().first + first);
      store(family, id, part, nodes, file, lineNumber, true);
      return {OK, ""};
    };
    ParseResult r{OK, ""};
    if (sixNodes) {
      // Stored in the prism's own order: the card's nodes 2, 1, 4, 5, 3, 6.
      // Nodes 5 and 6 the same leave the tetrahedron of nodes 2, 1, 4, 5,
      // as the keyword route reads the card.
      if (n[4] != n[5]) r = keep(lprism, std::array<std::int32_t, 6>{n[1], n[0], n[3], n[4], n[2], n[5]});
      else r = keep(ltet, std::array<std::int32_t, 4>{n[1], n[0], n[3], n[4]});
    } else if (areAllValuesUnique(n)) {
      r = keep(lhex, n);
    } else if (areLastNElementsSame(n, 4)) {
      // Nodes 1, 2, 3, 4, 4, 4, 4, 4 are stored as 1, 2, 3, 4. This test comes after the one for
      // eight different nodes and before the one for two pairs.
      r = keep(ltet, std::array<std::int32_t, 4>{n[0], n[1], n[2], n[3]});
    } else if (areLastTwoPairsValid(n)) {
      // One node of each pair is kept: 1, 2, 3, 4, 5, 5, 6, 6 becomes 1, 2, 3, 4, 5, 6.
      r = keep(lprism, std::array<std::int32_t, 6>{n[0], n[1], n[2], n[3], n[4], n[6]});
    } else {
      // Named at the element's line and id, as the solver core names a
      // collapsed element, with the element's node ids.
      error_line = sourceLine(first) - line;
      error_field = 1;
      std::string ids;
      for (std::size_t k = 0; k < 8; ++k) ids += (k ? ", " : "") + std::to_string(n[k]);
      r = {ERROR, std::string(kUnknownSolidText) + " (" + std::to_string(kUnknownSolidMessage) + "): element " +
                      std::to_string(id) + ", nodes " + ids + ": Unknown format in command *" + name};
    }
    if (r.first != OK) return r;
  }
  return {OK, ""};
}

// Gives the values as written, without offsets, because the checks of the callers depend on zeros
// and signs in the text. On an error `out` may hold the fields before the bad one, so it is of use
// only after OK.
ParseResult Element::lineIds(std::size_t i, bool header, std::vector<std::int32_t>& out) {
  out.clear();
  std::vector<std::string> fields = splitLine(lines[i], kElementColumns);
  // Empty fields at the end of a line of commas hold no value: the line
  // ends with its last value, as the keyword route reads it.
  if (lines[i].find(',') != std::string::npos)
    while (!fields.empty() && trimText(fields.back()).empty()) fields.pop_back();
  // A line of columns holds ten values of 8 columns: text past column 80 is
  // a value the line does not read, refused as the keyword route refuses it.
  if (lines[i].find(',') == std::string::npos && lines[i].size() > 80 &&
      lines[i].find_first_not_of(" \t\r", 80) != std::string::npos) {
    // error_line is kept relative to the command's own `line`, not as a line number of the file.
    error_line = sourceLine(i) - line;
    error_field = 11;
    return {ERROR, "More values in the line than the command reads: ten values of 8 columns in command *" + name};
  }
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const std::string text = trimText(fields[k]);
    // A blank field skips the parsing below and keeps this 0, so later fields stay at their
    // positions.
    double v = 0.0;
    if (!text.empty()) {
      // The number is read as a double and tested before the cast, since casting a double outside
      // the range of int32 is undefined. A value of 12.0 passes as 12, while 12.5 is refused.
      const ParseResult read = stringToNumber(text, v);
      const double whole = std::trunc(v);
      // A fraction is no id: refused as the keyword route refuses it (it
      // was cut to the whole number below it in silence).
      if (read.first != OK || !std::isfinite(v) || whole != v || whole < -2147483648.0 || whole > 2147483647.0) {
        error_line = sourceLine(i) - line;
        error_field = static_cast<std::int32_t>(k) + 1;
        return {ERROR, std::string(kFieldRangeText) + " (" + std::to_string(kFieldRangeMessage) +
                           "): " + fieldRangeDetail(nullptr, error_field, true, text, hidden()) + " in command *" +
                           name};
      }
    }
    out.push_back(static_cast<std::int32_t>(std::trunc(v)));
  }
  // The id is tested as written, before any offset: an offset does not make an id of 0 or less
  // valid.
  if (header && !out.empty() && out[0] < 1) {
    error_line = sourceLine(i) - line;
    error_field = 1;
    return {ERROR, "Invalid element ID (9): element ID " + std::to_string(out[0]) + " in command *" + name};
  }
  return {OK, ""};
}

ParseResult Element::nodeIdField(std::size_t i, std::size_t field, std::int32_t written, std::int32_t element) {
  // A written 0 is accepted when the offset turns it into an id, so with an offset of 1000 it
  // passes, while a negative id is refused under any offset. Ids have 32 bits, so an offset whose
  // low 32 bits are zero counts as none.
  if (written > 0 || (written == 0 && (include_transform.nid_offset & 0xffffffffu) != 0)) return {OK, ""};
  error_line = sourceLine(i) - line;
  error_field = static_cast<std::int32_t>(field);
  return {ERROR, "Invalid node ID (16): Missing NODE id " + std::to_string(addOffset(written, include_transform.nid_offset)) +
                     " referenced by element id " + std::to_string(element)};
}

// Checks and stores one complete element whose nodes are already shifted. On failure it sets at
// most error_field; elementType() adds the line, as it knows where the element started.
template <std::size_t N>
ParseResult Element::processNodes(ElementData<N>& family, const std::vector<std::int32_t>& nodeList,
                                  std::int32_t id, std::int32_t part, std::int32_t lineNumber) {
  // An exact count is required, which also keeps the copy below inside both arrays. For a linear
  // tetrahedron (N = 4) with five nodes the field reported is 7, after id, part and four nodes.
  if (nodeList.size() != static_cast<std::size_t>(N)) {
    // A triangular shell is written as a quadrilateral whose fourth node repeats its third.
    const bool triangle = N == 4 && nodeList.size() == 3 && name == "ELEMENT_SHELL";
    // On a line of its own the first node too many stands after the id, the
    // part and the N nodes.
    if (nodeList.size() > static_cast<std::size_t>(N) && linesPerElement == 1)
      error_field = static_cast<std::int32_t>(N) + 3;
    return {ERROR, "Unexpected number of nodes. " + std::to_string(nodeList.size()) + ", expected=" +
                       std::to_string(N) +
                       (triangle ? std::string(": a triangle repeats its third node (n1, n2, n3, n3)") : std::string())};
  }
  if (family.idSet.count(id)) return {ERROR, "Duplicate element ID found: " + std::to_string(id)};
  std::array<std::int32_t, N> nodes{};
  for (std::size_t k = 0; k < static_cast<std::size_t>(N); ++k) nodes[k] = nodeList[k];
  // The node count cannot tell a shell from a linear tetrahedron, as both have four, so the
  // keyword decides whether the element may be mirrored.
  if (include_transform.mode == 1 && isExplicitSolid()) mirrorSolidNodes(nodes);
  store(family, id, part, nodes, fileIndex(src_file), lineNumber, true);
  // The place has been used up; resetting it keeps it from being carried over to another element.
  elementPlace = -1;
  return {OK, ""};
}

// Collects an element over linesPerElement lines. k counts the lines taken so far, and id, part
// and nodeList live across them until the element is stored; k back at 0 means that the next line
// starts a new element.
ParseResult Element::elementType() {
  const bool shell = name == "ELEMENT_SHELL";
  std::int32_t id = 0, part = 0, k = 0;
  std::size_t headerIndex = 0;  // the element's first line
  std::vector<std::int32_t> nodeList;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    std::vector<std::int32_t> v;
    if (const ParseResult r = lineIds(j, k == 0, v); r.first != OK) return r;
    std::size_t start = 0;
    const bool header = k == 0 && v.size() >= 2;
    if (header) {
      headerIndex = j;
      id = addOffset(v[0], include_transform.eid_offset);
      part = addOffset(v[1], include_transform.pid_offset);
      start = 2;
    }
    for (std::size_t f = start; f < v.size(); ++f) {
      // Shell lines may end in zeros standing for absent nodes.
      const std::size_t field = f + 1;
      // Fields 7 to 10 after id and part, or 5 to 8 on a line of nodes alone, are nodes 5 to 8.
      // Zeros there are dropped from the list, so a shell padded to eight nodes still counts four.
      // A 0 as the fourth node is kept.
      if (shell && v[f] == 0 && (header ? field >= 7 && field <= 10 : field >= 5 && field <= 8)) continue;
      // A one-line prism's last two nodes may be 0, and so may a shell's
      // fourth (a triangle).
      const bool absent = v[f] == 0 && (shell || (header && name == "ELEMENT_LPRISM" && (field == 9 || field == 10)));
      // An absent node skips the check but is still added to the list below, so the prism step can
      // recognise it by its position and the node count stays as written.
      if (!absent)
        if (const ParseResult r = nodeIdField(j, field, v[f], header ? addOffset(v[0], include_transform.eid_offset) : id);
            r.first != OK)
          return r;
      nodeList.push_back(addOffset(v[f], include_transform.nid_offset));
    }
    // A linear prism may stand on one line, as the keyword route reads it:
    // id, part and six nodes, or eight nodes whose last two are 0 or repeat
    // the fifth and seventh.
    if (header && name == "ELEMENT_LPRISM" && (nodeList.size() == 6 || nodeList.size() == 8)) {
      if (nodeList.size() == 8) {
        // The list holds shifted ids, so an absent node has to be compared with a shifted 0 and
        // not with 0 itself.
        const std::int32_t offset = addOffset(0, include_transform.nid_offset);
        if (nodeList[6] == offset && nodeList[7] == offset) {
          nodeList.resize(6);
        } else if (nodeList[4] == nodeList[5] && nodeList[6] == nodeList[7]) {
          // Turns 1, 2, 3, 4, 5, 5, 6, 6 into 1, 2, 3, 4, 5, 6. Eight nodes that fit neither form
          // keep their count, and processNodes() then refuses them.
          nodeList = {nodeList[0], nodeList[1], nodeList[2], nodeList[3], nodeList[4], nodeList[6]};
        }
      }
      // Marks the other line as already read: with two lines per element k becomes 1, the
      // increment below makes it 2, and the element is finished on this line.
      k = linesPerElement - 1;
    }
    // For a keyword of four lines the first three end here with k at 1, 2 and 3; the fourth goes
    // on to store the element.
    if (++k < linesPerElement) continue;
    // A one-line prism counts as both its lines: its line is its header's.
    const std::int32_t lineNumber = sourceLine(headerIndex);
    // Has to be set before processNodes(), because store() takes the place from this member.
    elementPlace = static_cast<std::int32_t>(blocks.back().first + headerIndex);
    ParseResult r{OK, ""};
    if (name == "ELEMENT_LTET") r = processNodes(ltet, nodeList, id, part, lineNumber);
    else if (name == "ELEMENT_QTET") r = processNodes(qtet, nodeList, id, part, lineNumber);
    else if (name == "ELEMENT_CTET") r = processNodes(ctet, nodeList, id, part, lineNumber);
    else if (name == "ELEMENT_QHEX") r = processNodes(qhex, nodeList, id, part, lineNumber);
    else if (name == "ELEMENT_CHEX") r = processNodes(chex, nodeList, id, part, lineNumber);
    else if (name == "ELEMENT_LPRISM") r = processNodes(lprism, nodeList, id, part, lineNumber);
    else if (name == "ELEMENT_QPRISM") r = processNodes(qprism, nodeList, id, part, lineNumber);
    else if (name == "ELEMENT_CPRISM") r = processNodes(cprism, nodeList, id, part, lineNumber);
    else if (shell) r = processNodes(shells, nodeList, id, part, lineNumber);
    else r = {ERROR, "Unsupported element keyword *" + name};
    if (r.first != OK) {
      error_line = lineNumber - line;
      return r;
    }
    nodeList.clear();
    k = 0;
  }
  // An element whose lines the block ends before would be lost unseen.
  if (k > 0) {
    error_line = static_cast<std::int32_t>(lines.size()) - k + 1;
    return {ERROR, "Incomplete element in *" + name + ": the block ends after " + std::to_string(k) + " of its " +
                       std::to_string(linesPerElement) + " lines"};
  }
  return {OK, ""};
}

// Elements go straight into the tables while the file is read, next to those from deck lines, with
// the include offsets and mirroring applied. A failed read is undone by cutting the tables back to
// their sizes from before.
ParseResult Element::parseKBM(const std::string& path) {
  namespace kbm = Korvane::KBM;
  kbm::BinaryMeshReader reader;
  if (!reader.open(path)) return {ERROR, "Could not open file"};
  const std::int32_t file = fileIndex(path);
  const bool mirrored = include_transform.mode == 1;
  const IncludeTransform& t = include_transform;

  // The order of this list is tied to the indices used in the cuts further down: a family added or
  // moved here must be added or moved there too.
  auto sizes = [this] {
    return std::array<std::size_t, 10>{ltet.ids.size(),  lhex.ids.size(), lprism.ids.size(), qtet.ids.size(),
                                       qhex.ids.size(),  qprism.ids.size(), ctet.ids.size(), chex.ids.size(),
                                       cprism.ids.size(), shells.ids.size()};
  };
  // Taken before reading starts, so that elements from earlier blocks and files survive a failed
  // read.
  const auto before = sizes();

  // The tag only carries the reader's element type. N comes from the table instead, so three-node
  // triangles can fill the four-node rows of the shells.
  auto watch = [&](auto tag, auto& family) {
    using E = decltype(tag);
    constexpr std::size_t N = std::tuple_size_v<typename std::remove_reference_t<decltype(family.nodes)>::value_type>;
    // The callback refers to file, t and mirrored by reference, so it may run only while this
    // method does; the reader is a local of the method as well.
    reader.setElementCallback<E>([&, this](const E* e, std::uint64_t count) {
      for (std::uint64_t k = 0; k < count; ++k) {
        std::array<std::int32_t, N> nodes{};
        for (std::size_t j = 0; j < static_cast<std::size_t>(E::kNodes); ++j)
          nodes[j] = addOffset(e[k].nodes[j], t.nid_offset);
        // A triangle 7, 8, 9 is stored as 7, 8, 9, 9, the same form a deck line uses. The choice
        // is made at compile time, so rows of other types get no such write.
        if constexpr (E::kType == kbm::ElementType::Triangle) nodes[3] = nodes[2];
        if constexpr (E::kType != kbm::ElementType::Triangle && E::kType != kbm::ElementType::Quad) {
          if (mirrored) mirrorSolidNodes(nodes);
        }
        store(family, addOffset(e[k].id, t.eid_offset), addOffset(e[k].part, t.pid_offset), nodes, file, 0, false);
      }
    });
  };
  watch(kbm::LinearTet{}, ltet);
  watch(kbm::LinearPrism{}, lprism);
  watch(kbm::LinearHex{}, lhex);
  watch(kbm::QuadraticTet{}, qtet);
  watch(kbm::QuadraticPrism{}, qprism);
  watch(kbm::QuadraticHex{}, qhex);
  watch(kbm::CubicTet{}, ctet);
  watch(kbm::CubicPrism{}, cprism);
  watch(kbm::CubicHex{}, chex);
  watch(kbm::Triangle{}, shells);
  watch(kbm::Quad{}, shells);

  const auto [ok, message] = reader.read();
  if (!ok) {
    // Nothing of a refused file is kept.
    auto cut = [](auto& family, std::size_t n) {
      // All six parallel vectors must be cut to the same length. idSet needs no cut, as elements
      // from KBM files are not added to it.
      family.ids.resize(n);
      family.parts.resize(n);
      family.nodes.resize(n);
      family.files.resize(n);
      family.lines.resize(n);
      family.places.resize(n);
    };
    cut(ltet, before[0]);
    cut(lhex, before[1]);
    cut(lprism, before[2]);
    cut(qtet, before[3]);
    cut(qhex, before[4]);
    cut(qprism, before[5]);
    cut(ctet, before[6]);
    cut(chex, before[7]);
    cut(cprism, before[8]);
    cut(shells, before[9]);
    return {ERROR, "Could not read file: " + message};
  }
  return {OK, ""};
}

// `node` is the stored id, offset included. The search goes by value and not by position, so it
// also works for elements whose nodes were mirrored or reordered when stored.
bool Element::locateNode(std::int32_t place, std::int32_t node,
                         std::unordered_map<std::string, std::vector<std::string>>& files, std::int32_t& lineOut,
                         std::int32_t& fieldOut) const {
  // Elements from KBM files have place -1 and end here.
  if (place < 0 || static_cast<std::size_t>(place) >= dataLines.size() || blocks.empty()) return false;
  const std::size_t first = static_cast<std::size_t>(place);
  // The block the element stands in: the last one starting at or before it.
  std::size_t b = blocks.size() - 1;
  while (b > 0 && blocks[b].first > first) --b;
  const Block& block = blocks[b];
  // Keeps the search from running on into the first lines of the next block, which may belong to
  // another file.
  const std::size_t end = b + 1 < blocks.size() ? blocks[b + 1].first : dataLines.size();
  if (block.file < 0 || static_cast<std::size_t>(block.file) >= fileNames.size()) return false;
  const std::string& path = fileNames[static_cast<std::size_t>(block.file)];
  auto found = files.find(path);
  // The caller's map serves as a cache, so a file is read once over many calls. A file that cannot
  // be opened leaves an empty entry, and the line check below then returns false.
  if (found == files.end()) {
    std::vector<std::string> text;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) text.push_back(l);
    found = files.emplace(path, std::move(text)).first;
  }
  const std::vector<std::string>& text = found->second;
  // The element's lines: ids from field 3 of its first line and from field 1
  // of the others (a one-line element finds its ids on its first line).
  const std::size_t count = static_cast<std::size_t>(std::max(linesPerElement, name == "ELEMENT_SOLID" ? 2 : 1));
  for (std::size_t j = first; j < end && j < first + count; ++j) {
    const std::int32_t at = dataLines[j];
    // The file is read anew and may be shorter than when it was parsed, so the stored line number
    // is checked against its present length.
    if (at < 1 || static_cast<std::size_t>(at) > text.size()) return false;
    const std::vector<std::string> fields =
        splitLine(LineProcessor::removeComment(text[static_cast<std::size_t>(at) - 1]), kElementColumns);
    // The first line is searched from its third field, so an element or part id equal to the node
    // id is not taken for the node.
    for (std::size_t k = j == first ? 2 : 0; k < fields.size(); ++k) {
      const std::string value = trimText(fields[k]);
      char* stop = nullptr;
      const double v = std::strtod(value.c_str(), &stop);
      // Fields that are blank, not wholly numeric or out of range are passed over, not reported;
      // the range test also guards the cast that follows.
      if (value.empty() || stop == nullptr || *stop != '\0' || !std::isfinite(v) || v < -2147483648.0 ||
          v > 2147483647.0)
        continue;
      // Uses the offset saved with the block, because include_transform may by now belong to a
      // later block.
      if (addOffset(static_cast<std::int32_t>(std::trunc(v)), block.nodeOffset) != node) continue;
      lineOut = at;
      fieldOut = static_cast<std::int32_t>(k) + 1;
      return true;
    }
  }
  return false;
}

std::vector<ElementRecord> Element::getElementRecords() const {
  std::vector<ElementRecord> out;
  // The views hold only for the visit, so the nodes and the file name are copied into the record.
  forEachElement([&out](const ElementView& e) {
    out.push_back(ElementRecord{e.type, e.id, e.part, std::vector<std::int32_t>(e.nodes.begin(), e.nodes.end()), e.file,
                                e.line});
  });
  return out;
}

// The widths are id, part and nodes, such as 2 + 27 = 29 for the quadratic hexahedron. They must
// agree with what getElementData() writes, since a buffer sized from them is filled there.
bool Element::getElementCounts(ElementType type, bool padPrisms, std::uint64_t& count, std::uint64_t& values) const {
  auto set = [&](const auto& family, int width) {
    count = family.ids.size();
    values = count * static_cast<std::uint64_t>(width);
    return true;
  };
  switch (type) {
    case ElementType::LTET: return set(ltet, 6);
    case ElementType::LHEX: return set(lhex, 10);
    case ElementType::QTET: return set(qtet, 12);
    case ElementType::QHEX: return set(qhex, 29);
    case ElementType::CTET: return set(ctet, 22);
    case ElementType::CHEX: return set(chex, 66);
    // Padding adds two zeros, so three linear prisms take 30 values instead of 24.
    case ElementType::LPRISM: return set(lprism, padPrisms ? 10 : 8);
    case ElementType::QPRISM: return set(qprism, 20);
    case ElementType::CPRISM: return set(cprism, 42);
    case ElementType::SHELL: return set(shells, 6);
  }
  count = values = 0;
  return false;
}

// Goes by table order and skips elements from KBM files, whose line is 0. `file` and `line` are
// left untouched when the result is false.
bool Element::firstElementSource(ElementType type, std::string& file, std::int32_t& line) const {
  auto first = [&](const auto& family) {
    for (std::size_t k = 0; k < family.lines.size() && k < family.files.size(); ++k) {
      const std::int32_t f = family.files[k];
      if (family.lines[k] <= 0 || f < 0 || static_cast<std::size_t>(f) >= fileNames.size()) continue;
      file = fileNames[static_cast<std::size_t>(f)];
      line = family.lines[k];
      return true;
    }
    return false;
  };
  switch (type) {
    case ElementType::LTET: return first(ltet);
    case ElementType::LHEX: return first(lhex);
    case ElementType::QTET: return first(qtet);
    case ElementType::QHEX: return first(qhex);
    case ElementType::CTET: return first(ctet);
    case ElementType::CHEX: return first(chex);
    case ElementType::LPRISM: return first(lprism);
    case ElementType::QPRISM: return first(qprism);
    case ElementType::CPRISM: return first(cprism);
    case ElementType::SHELL: return first(shells);
  }
  return false;
}

std::uint64_t Element::getElementSize(ElementType type, bool padPrisms) const {
  std::uint64_t count = 0, values = 0;
  if (!getElementCounts(type, padPrisms, count, values)) unknownType();
  // Three linear tetrahedra give 3 in the low half and 18 in the high half. Both numbers must fit
  // in 32 bits; getElementCounts() returns them in full.
  return (count & 0xffffffffu) | (values << 32);
}

// The buffer must have room for the values getElementCounts() reports for the same type and the
// same padPrisms, as nothing is checked here. Elements follow one another as id, part, nodes and
// padding zeros.
void Element::getElementData(ElementType type, std::int32_t* buffer, bool padPrisms) const {
  auto write = [&](const auto& family, int pad) {
    std::int32_t* p = buffer;
    for (std::size_t k = 0; k < family.ids.size(); ++k) {
      *p++ = family.ids[k];
      *p++ = family.parts[k];
      for (std::int32_t n : family.nodes[k]) *p++ = n;
      for (int z = 0; z < pad; ++z) *p++ = 0;
    }
  };
  switch (type) {
    case ElementType::LTET: return write(ltet, 0);
    case ElementType::LHEX: return write(lhex, 0);
    case ElementType::QTET: return write(qtet, 0);
    case ElementType::QHEX: return write(qhex, 0);
    case ElementType::CTET: return write(ctet, 0);
    case ElementType::CHEX: return write(chex, 0);
    // Two zeros after six nodes bring a linear prism to ten values, the width of a linear
    // hexahedron.
    case ElementType::LPRISM: return write(lprism, padPrisms ? 2 : 0);
    case ElementType::QPRISM: return write(qprism, 0);
    case ElementType::CPRISM: return write(cprism, 0);
    case ElementType::SHELL: return write(shells, 0);
  }
  unknownType();
}

// The counts cover elements from deck lines and from KBM files together.
void Element::printCommandInfo() {
  std::cout << "v_ltetIds:  " << ltet.ids.size() << "\n"
            << "v_qtetIds:  " << qtet.ids.size() << "\n"
            << "v_ctetIds:  " << ctet.ids.size() << "\n"
            << "v_lhexIds:  " << lhex.ids.size() << "\n"
            << "v_qhexIds:  " << qhex.ids.size() << "\n"
            << "v_chexIds:  " << chex.ids.size() << "\n"
            << "v_lpenIds:  " << lprism.ids.size() << "\n"
            << "v_qpenIds:  " << qprism.ids.size() << "\n"
            << "v_cpenIds:  " << cprism.ids.size() << "\n"
            << "v_shellIds: " << shells.ids.size() << "\n";
}

}  // namespace input_parser
