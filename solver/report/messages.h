// Vocabulary of the error reporter: command display names, base keyword ids
// and the numbered message texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

struct CommandName {
  std::int32_t id;
  const char* name;
};
struct MessageText {
  std::int32_t number;
  const char* text;  // without the leading blank and the trailing fill
};

// The tables, in id / number order.
extern const CommandName kCommandNames[];
extern const std::size_t kCommandNameCount;
extern const MessageText kMessageTexts[];
extern const std::size_t kMessageTextCount;

// Numbers up to this one are looked up in the table (kept in number order);
// a larger one is known only when the table lists it.
inline constexpr std::int32_t kLastMessageNumber = 1999;

// Display name of a report command id without its blank fill; empty for ids
// not listed (reports then begin with "Error").
std::string_view command_display_name(std::int32_t command_id);

// Keyword id whose stored source position a report of this command id shows.
std::int32_t base_keyword_id(std::int32_t command_id);

// Message text of a report with command context: 100 characters, one leading
// blank, blank-filled; all blanks for 0, 133, 183 and numbers outside 1..363.
std::string message_text(std::int32_t message_number);

// Whether the number has a non-blank text with command context.
bool message_known(std::int32_t message_number);

// Message of a report without command context (numbers 100..110), with its
// leading blank and, for 100 and 102, the datum left-aligned in 8 columns;
// empty for other numbers.
std::string message_text_no_context(std::int32_t message_number, std::int32_t datum);

}  // namespace korvane
