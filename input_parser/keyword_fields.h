#pragma once
// Field facts of the keyword catalogue: for every numeric field of a command
// its short name, unit kind, default, allowed values and meaning, keyed by the
// command keyword (or family member), the record line and the field position
// as the user counts them (both from 1; the title line is not counted, a
// repeated line takes the facts of the line it repeats). Both deck routes
// check every value they read against these facts before the value is kept.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace input_parser {

struct FieldFacts {
  const char* keyword;  // command keyword or family member; a family stem ends in "_"
  std::int32_t line;    // record line, from 1
  std::int32_t field;   // position on the line, from 1
  const char* type;     // the catalogue's type word of the field
  const char* name;     // short name
  const char* unit;     // unit kind ("none" for a pure number)
  const char* fallback; // default, as text
  const char* range;    // allowed values: intervals and code lists joined by " or "
  const char* meaning;  // short meaning
};

// Every row of the table, in table order.
std::span<const FieldFacts> fieldFactsTable();

// The facts of a field of a command: the rows of the keyword itself, else
// those of its longest family stem that has rows; null when none.
const FieldFacts* findFieldFacts(std::string_view keyword, std::int32_t line, std::int32_t field);

// Whether the table holds rows for the keyword or a family stem of it.
bool hasFieldFacts(std::string_view keyword);

// The single-precision bound that every real value stays within.
inline constexpr double kLargestReal = 3.4028234663852886e38;

// Message number of a value outside its range, and its text (the catalogue
// of numbered messages holds the same text under this number).
inline constexpr std::int32_t kFieldRangeMessage = 15750;
inline constexpr const char* kFieldRangeText = "Value outside the range of its field";

// Whether a range text reads (intervals "[a, b]", "(a, b)", "[a, inf)" and
// code lists "{a, b, c}", joined by " or "); false names a fault of the table.
bool validRangeText(std::string_view range);

// Whether a value lies inside the field's allowed values. Reals are always
// finite, and within the single-precision range unless the row's range is
// "double" (a value the store keeps in double precision); integers fit 32
// bits. Without facts, only finiteness and the 32 bits hold.
bool fieldValueAllowed(const FieldFacts* facts, bool integer, double value);

// The allowed values of a field as the message shows them.
std::string allowedText(const FieldFacts* facts, bool integer);

// The detail of a refused value: "field 4 (mass) = -1 as written; allowed: [0, inf)".
// `written` is the field's text as the deck has it; `hidden` withholds it
// (secret or concealed input).
std::string fieldRangeDetail(const FieldFacts* facts, std::int32_t field, bool integer,
                             std::string_view written, bool hidden);

// Checks a value read from a field: nothing when allowed, else the detail.
std::optional<std::string> checkFieldValue(std::string_view keyword, std::int32_t line,
                                           std::int32_t field, bool integer, double value,
                                           std::string_view written, bool hidden);

}  // namespace input_parser
