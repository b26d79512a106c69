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
// those of the catalogue command it is another spelling of, else those of
// its longest family stem or leading words that have rows; null when none.
const FieldFacts* findFieldFacts(std::string_view keyword, std::int32_t line, std::int32_t field);

// Whether the table holds rows for the keyword or a family stem of it.
bool hasFieldFacts(std::string_view keyword);

// The number of fields of a record line (from 1) of the command in the
// catalogue (the keyword or the catalogue command it is another spelling
// of); 0 for a line it does not have.
std::int32_t catalogueFieldCount(std::string_view keyword, std::int32_t line);

// Whether the catalogue lets the command's id line (record line 1) be left
// out.
bool idLineMayBeLeftOut(std::string_view keyword);

// The record line that repeats to the end of a record of the command (every
// later line takes its facts), or 0 when no line repeats.
std::int32_t repeatedLine(std::string_view keyword);

// The single-precision bound that every real value stays within.
inline constexpr double kLargestReal = 3.4028234663852886e38;
// The smallest magnitude other than 0 that the single-precision store keeps
// with all its digits; a smaller one would be kept as 0.
inline constexpr double kSmallestReal = 1.1754943508222875e-38;

// Message number of a value outside its range, and its text (the catalogue
// of numbered messages holds the same text under this number).
inline constexpr std::int32_t kFieldRangeMessage = 15750;
inline constexpr const char* kFieldRangeText = "Value outside the range of its field";
// Message number and text of a value in a field no model reads: a warning
// at its line and field with the value; the run goes on.
inline constexpr std::int32_t kUnusedFieldMessage = 912;
inline constexpr const char* kUnusedFieldText = "Field not read by this program; it has no effect";
// Message number and text of a NUL byte in a line of a deck file, on both
// deck routes: a deck is text.
inline constexpr std::int32_t kNulByteMessage = 16995;
inline constexpr const char* kNulByteText = "A NUL byte in a deck line: a deck is text";
// Message number and text of a fraction the deck reader rounds in a field of
// whole numbers (an id, a count): a warning naming the value and what it became.
inline constexpr std::int32_t kRoundedMessage = 16958;
inline constexpr const char* kRoundedText = "A fraction in a field of whole numbers is rounded to the nearest one";
// Message number and text of a command without a data line (the keyword
// route's message of every such command).
inline constexpr std::int32_t kNoInputMessage = 134;
inline constexpr const char* kNoInputText = "No input has been defined";
// Message number and text of a text (or an expression) longer than its
// field holds, and of a title longer than its command keeps (cut, with the
// warning), on both deck routes.
inline constexpr std::int32_t kLongTextMessage = 17303;
inline constexpr const char* kLongTextText = "Text longer than its field holds";
inline constexpr std::int32_t kLongTitleMessage = 17304;
inline constexpr const char* kLongTitleText = "Title longer than the command keeps: cut to its width";
// Message number and text of a second title line in a record, on both deck
// routes: a record takes one title, on its first data line.
inline constexpr std::int32_t kSecondTitleMessage = 17300;
inline constexpr const char* kSecondTitleText = "A second title line: a record of the command takes one title line";
// Message number and text of a word in a kind field that names no entity kind.
inline constexpr std::int32_t kUnknownKindMessage = 11;
inline constexpr const char* kUnknownKindText = "Invalid entity type";

// Whether a range text reads: "any", "double", "unused", or intervals
// "[a, b]", "(a, b)", "[a, inf)" and code lists "{a, b, c}" joined by " or ",
// optionally led by "whole" (whole numbers only; "whole" alone: every whole
// number) and optionally followed by " checked by the command"; false names
// a fault of the table.
bool validRangeText(std::string_view range);

// Whether the row's range starts with "whole": a count, an index or a flag,
// which takes no fraction on either route.
bool wholeNumbersOnly(const FieldFacts* facts);

// Whether a range is left to the command's own check (" checked by the
// command"): the command refuses a value outside it with a message of its
// own when it reads or sets up its values, and the deck routes check only
// that the value is a number the field can keep.
bool rangeCheckedByCommand(std::string_view range);

// Whether a value lies inside the field's allowed values. Reals are always
// finite, and within the single-precision range (0 or a magnitude from
// 1.2e-38 to 3.4e38) unless the row's range is "double" (a value the store
// keeps in double precision); integers fit 32 bits; a row whose range starts
// with "whole" takes no fraction, even where the check itself would round
// (3.0 is whole, 2.5 is not). Without facts, only finiteness and the 32 bits hold.
bool fieldValueAllowed(const FieldFacts* facts, bool integer, double value);

// Whether a value lies inside the range the row states, also where the
// command makes that check itself (fieldValueAllowed lets such a value
// through to it).
bool fieldValueInStatedRange(const FieldFacts* facts, bool integer, double value);

// The allowed values of a field as the message shows them.
std::string allowedText(const FieldFacts* facts, bool integer);

// The detail of a refused value: "field 4 (mass) = -1 as written; allowed: [0, inf)".
// `written` is the field's text as the deck has it; `hidden` withholds it
// (secret or concealed input).
// `value`, where given, is the number the text stands for (else the text
// is read for it).
std::string fieldRangeDetail(const FieldFacts* facts, std::int32_t field, bool integer,
                             std::string_view written, bool hidden, std::optional<double> value = std::nullopt);

// A refused value: the number and text of its message and the detail line.
// A warning (a value in a field no model reads) is taken: the run goes on.
struct FieldFault {
  std::int32_t message;
  const char* text;
  std::string detail;
  bool warning = false;
};

// The detail of a value in a field no model reads: "field 7 (unused) = 1.0".
std::string unusedFieldDetail(const FieldFacts* facts, std::int32_t field, std::string_view written, bool hidden);

// Checks a value read from a field of a command that has field facts:
// nothing when allowed (or when the command, or a field of its catalogue
// line, has no facts: the route's own checks of the field's type hold then),
// else the fault. A field no model reads takes any value its store keeps
// with the warning (message 912); a value the store cannot keep (not
// finite, beyond 32 bits or the single precision) is refused there as in any
// field.
std::optional<FieldFault> checkFieldValue(std::string_view keyword, std::int32_t line,
                                          std::int32_t field, bool integer, double value,
                                          std::string_view written, bool hidden);

// Whether the first data line of a *TRANSFORM is its title, on both deck
// routes: a text in double quotes, or a line none of whose fields starts as
// a number or an expression (a title written without quotes). A line with a
// number among its fields is the scale line, and a word in it is refused at
// its field; a blank line is no title.
bool transformTitleLine(std::string_view line);

}  // namespace input_parser
