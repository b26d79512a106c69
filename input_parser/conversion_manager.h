/*
 * Declares the tracker of nested unit conversion blocks, in which the innermost block decides the
 * current unit system.
 */
#pragma once
// Unit conversion blocks: ~convert_from_<system> ... ~end_convert.
#include <string>
#include <vector>

#include "input_parser/error_reporter.h"

namespace input_parser {

class ConversionManager {
 public:
  Result handleConversions(const std::string& line);
  Result handleConvertFrom(const std::string& name);
  Result handleEndConvert();
  // An empty result means that no block is open.
  std::string getCurrentUnit() const { return conversionStack.empty() ? std::string() : conversionStack.back(); }
  bool hasActiveConversion() const { return !conversionStack.empty(); }
  size_t getStackSize() const { return conversionStack.size(); }
  Result restoreStackSize(size_t size);
  Result validate() const;
  // True once any conversion block has been opened.
  bool wasUsed() const { return used; }

 private:
  std::vector<std::string> conversionStack;
  // Stays true after the blocks are closed, unlike hasActiveConversion.
  bool used = false;
};

}  // namespace input_parser
