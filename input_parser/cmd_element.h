#pragma once
// *ELEMENT_ keywords: one table per element family for every solid and shell
// element of a deck, from element lines and from KBM mesh files.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "input_parser/command.h"
#include "input_parser/element_volume_check.h"

namespace input_parser {

template <std::size_t N>
struct ElementData {
  std::unordered_set<std::int32_t> idSet;  // ids of elements from deck lines
  std::vector<std::int32_t> ids;
  std::vector<std::int32_t> parts;
  std::vector<std::array<std::int32_t, N>> nodes;
  std::vector<std::int32_t> files;  // index into the command's file names
  std::vector<std::int32_t> lines;  // 0 for elements from KBM files
  std::vector<std::int32_t> places; // first data line of the element among the command's, -1 from KBM files
};

struct ElementRecord {
  ElementType type = ElementType::LTET;
  std::int32_t id = 0;
  std::int32_t part = 0;
  std::vector<std::int32_t> nodes;
  std::string file;
  std::int32_t line = 0;
};

// One stored element as a visitor sees it: views valid for the call only.
struct ElementView {
  ElementType type;
  std::int32_t id;
  std::int32_t part;
  std::span<const std::int32_t> nodes;
  const std::string& file;
  std::int32_t line;
  std::int32_t place;  // as in ElementData::places
};

class Element : public Command {
 public:
  using Command::Command;
  ~Element() override;

  ParseResult parse() override;
  void printCommandInfo() override;
  ParseResult parseKBM(const std::string& path);

  std::vector<ElementRecord> getElementRecords() const;
  // Every stored element in the order of getElementRecords, without copies.
  template <class F>
  void forEachElement(F&& visit) const {
    visitFamily(ElementType::LTET, ltet, visit);
    visitFamily(ElementType::LHEX, lhex, visit);
    visitFamily(ElementType::LPRISM, lprism, visit);
    visitFamily(ElementType::QTET, qtet, visit);
    visitFamily(ElementType::QHEX, qhex, visit);
    visitFamily(ElementType::QPRISM, qprism, visit);
    visitFamily(ElementType::CTET, ctet, visit);
    visitFamily(ElementType::CHEX, chex, visit);
    visitFamily(ElementType::CPRISM, cprism, visit);
    visitFamily(ElementType::SHELL, shells, visit);
  }
  // Low 32 bits: elements of the type; high 32 bits: their 32-bit values.
  std::uint64_t getElementSize(ElementType type, bool padPrisms) const;
  // The data line and field (from 1) where the element at `place` writes
  // node id `node`, read back from its file (files read go to `files`):
  // false where the lines cannot be read back or hold no such id.
  bool locateNode(std::int32_t place, std::int32_t node,
                  std::unordered_map<std::string, std::vector<std::string>>& files, std::int32_t& lineOut,
                  std::int32_t& fieldOut) const;
  // Element count and value count without the 32-bit packing.
  bool getElementCounts(ElementType type, bool padPrisms, std::uint64_t& count, std::uint64_t& values) const;
  void getElementData(ElementType type, std::int32_t* buffer, bool padPrisms) const;
  // The file and line of the first element of the type read from a deck
  // line; false when there is none (no such element, or all from KBM files).
  bool firstElementSource(ElementType type, std::string& file, std::int32_t& line) const;

  bool isExplicitSolid() const { return name != "ELEMENT_SHELL"; }
  static bool areAllValuesUnique(const std::array<std::int32_t, 8>& v);
  static bool areLastNElementsSame(const std::array<std::int32_t, 8>& v, int n);
  static bool areLastTwoPairsValid(const std::array<std::int32_t, 8>& v);
  template <std::size_t N>
  static void mirrorSolidNodes(std::array<std::int32_t, N>& nodes);

 private:
  template <std::size_t N, class F>
  void visitFamily(ElementType type, const ElementData<N>& family, F& visit) const {
    static const std::string none;
    for (std::size_t k = 0; k < family.ids.size(); ++k) {
      const std::int32_t f = k < family.files.size() ? family.files[k] : -1;
      const std::string& file =
          f >= 0 && static_cast<std::size_t>(f) < fileNames.size() ? fileNames[static_cast<std::size_t>(f)] : none;
      visit(ElementView{type, family.ids[k], family.parts[k], std::span<const std::int32_t>(family.nodes[k]), file,
                        k < family.lines.size() ? family.lines[k] : 0,
                        k < family.places.size() ? family.places[k] : -1});
    }
  }
  ParseResult elementSolid();
  ParseResult elementType();
  // The ids of data line i, one per field (a blank field 0): a field that
  // is no number, is not finite or lies beyond 32 bits stops at its field,
  // and so does an element id below 1 (`header`: the line starts an element).
  ParseResult lineIds(std::size_t i, bool header, std::vector<std::int32_t>& out);
  // A node id below 1 as written (0 only where no node offset applies) names
  // no node: the message names its line i and field (from 1).
  ParseResult nodeIdField(std::size_t i, std::size_t field, std::int32_t written, std::int32_t element);
  template <std::size_t N>
  ParseResult processNodes(ElementData<N>& store, const std::vector<std::int32_t>& nodeList, std::int32_t id,
                           std::int32_t part, std::int32_t lineNumber);
  template <std::size_t N>
  void store(ElementData<N>& family, std::int32_t id, std::int32_t part, const std::array<std::int32_t, N>& nodes,
             std::int32_t file, std::int32_t lineNumber, bool fromLines);
  std::int32_t fileIndex(const std::string& file);

  std::int32_t linesPerElement = 1;
  // Source line of every data line the command has read, in order, and
  // where each block starts among them with its file and node id offset.
  struct Block {
    std::size_t first;
    std::int32_t file;
    std::uint64_t nodeOffset;
  };
  std::vector<std::int32_t> dataLines;
  std::vector<Block> blocks;
  std::int32_t elementPlace = -1;  // place of the element being stored
  ElementData<4> ltet;
  ElementData<8> lhex;
  ElementData<6> lprism;
  ElementData<10> qtet;
  ElementData<27> qhex;
  ElementData<18> qprism;
  ElementData<20> ctet;
  ElementData<64> chex;
  ElementData<40> cprism;
  ElementData<4> shells;
  std::vector<std::string> fileNames;
};

}  // namespace input_parser
