#pragma once
// *NODE: every node of a deck, from node lines and from KBM mesh files, with
// the include's node id offset and coordinate transform applied.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "input_parser/command.h"

namespace input_parser {

class Node : public Command {
 public:
  using Command::Command;
  ~Node() override;

  // Appends the nodes of the block's lines; a repeated id ends the block
  // with an error, the nodes before it kept whole.
  ParseResult parse() override;
  void printCommandInfo() override;
  // Appends the nodes of a KBM file (not checked for repeated ids).
  ParseResult parseKBM(const std::string& path);

  std::size_t getNumNodes() const { return ids.size(); }
  // One id and five reals (x, y, z, code, 0) per node.
  void getNodeData(std::int32_t* idsOut, double* valuesOut) const;

  const std::vector<std::int32_t>& getIds() const { return ids; }
  // The id that ended the last block as a repeat (0: none).
  std::int32_t repeatedId() const { return repeated_id; }

  // Where the largest node id was read (line 0 for a mesh file): enough to
  // name an id the model cannot hold without a source line per node.
  struct IdSource {
    std::int32_t id = 0;
    std::string file;
    std::int32_t line = 0;
  };
  const IdSource& largestIdSource() const { return largest; }
  const std::vector<std::array<double, 3>>& getCoordinates() const { return coordinates; }

 private:
  void appendTransformed(const std::vector<std::array<double, 3>>& points);

  std::vector<std::int32_t> ids;
  std::vector<std::int32_t> codes;
  std::vector<std::array<double, 3>> coordinates;
  std::unordered_set<std::int32_t> idSet;
  IdSource largest;
  std::int32_t repeated_id = 0;
};

}  // namespace input_parser
