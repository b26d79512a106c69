/*
 * Keeps the stack of open unit conversion blocks. handleConversions recognises the opening and
 * closing lines and passes them on, while any other line succeeds without effect.
 */
#include "input_parser/conversion_manager.h"

#include "input_parser/units.h"

namespace input_parser {

Result ConversionManager::handleConversions(const std::string& line) {
  // The 14 characters are the keyword prefix, and the rest of the line is the unit system name.
  if (line.size() >= 14 && line.compare(0, 14, "~convert_from_") == 0) return handleConvertFrom(line.substr(14));
  if (line == "~end_convert") return handleEndConvert();
  return ok();
}

Result ConversionManager::handleConvertFrom(const std::string& name) {
  // An unknown name is refused before the push, so it opens no block.
  if (!Units().isValidUnitSystem(name)) return error("Unknown unit system: " + quoteForMessage(name) + "; valid names: " + Units::unitSystemNames());
  conversionStack.push_back(name);
  used = true;
  return ok();
}

Result ConversionManager::handleEndConvert() {
  if (conversionStack.empty()) return error("Unexpected end_convert");
  conversionStack.pop_back();
  return ok();
}

// Only ever shrinks: a size at or above the current one changes nothing.
Result ConversionManager::restoreStackSize(size_t size) {
  while (conversionStack.size() > size) conversionStack.pop_back();
  return ok();
}

Result ConversionManager::validate() const {
  return conversionStack.empty() ? ok() : error("Unmatched convert_from block");
}

}  // namespace input_parser
