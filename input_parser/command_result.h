#pragma once
// Result of every parse operation of the deck command model.

#include <cstdint>
#include <string>
#include <utility>

namespace input_parser {

// 0 nothing to report, 1 warning, 2 error; any other non-zero value acts as a warning.
enum ErrorCode : std::int32_t { OK = 0, WARNING = 1, ERROR = 2 };

using ParseResult = std::pair<ErrorCode, std::string>;

}  // namespace input_parser
