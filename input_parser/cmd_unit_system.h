#pragma once
// *UNIT_SYSTEM: the unit system and temperature scale the deck is written in.
#include "input_parser/command.h"
#include "input_parser/units.h"

namespace input_parser {

class UnitSystem : public Command {
 public:
  using Command::Command;
  ~UnitSystem() override;
  ParseResult parse() override;
  Units getUnits() const { return units; }

 private:
  ParseResult parseLines(const std::vector<std::string>& lines);
  Units units;
};

}  // namespace input_parser
