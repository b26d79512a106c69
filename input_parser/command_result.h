#pragma once
// Result of every parse operation of the deck command model: the deck
// reader's (ErrorCode, message) pair.

#include "input_parser/error_reporter.h"

namespace input_parser {

using ParseResult = Result;

}  // namespace input_parser
