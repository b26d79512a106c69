#pragma once
// Ranges of the numeric fields of the material cards (*MAT_, *EOS_,
// *PROP_DAMAGE_): one table of rows, one check. A value outside its row's
// range stops the run at its data line with message 15750, naming the field,
// the value and the allowed values. Fields the model never reads are rows
// too: a value in a field no step reads is taken with warning 912 at its
// field (one the store cannot keep stops with 15750), a named
// parameter the model takes but does not apply is taken with warning 16953,
// and a field read only as a function reference stops with 16954 when it
// holds a number other than 0.
#include <cstdint>
#include <span>

namespace mat_cards {

enum class CardFamily { material, eos, damage };

// What a row holds its fields to.
enum class FieldKind {
    range,          // the values of `range`
    unused,         // no step reads the field: a value is taken with a warning
    inert,          // any value, with a warning: read and echoed, not applied
    function_only,  // a function reference, or blank or 0: a number is not read
};

struct CardRange {
    const char* keyword;  // family member, for the reader of the table
    CardFamily family;
    int32_t type;         // material type, equation-of-state kind or damage kind
    int32_t line, field;  // data line and field as the user counts them (from 1, no title line)
    const char* name;
    const char* range;    // the field facts' range text
    const char* meaning;
    FieldKind kind;
    // The last field of the row, in the order of the card's reals: a row of
    // unused fields runs from (line, field) to (last_line, last_field); any
    // other row holds one field (the last is the first).
    int32_t last_line, last_field;
};

// The row that holds a field of a card of `family` and `type` (nullptr when
// none does: the field takes every finite value).
const CardRange* card_range_row(CardFamily family, int32_t type, int32_t line, int32_t field);

std::span<const CardRange> card_range_table();

// The real of a card that a data line and field hold: its index in the
// card's record of reals (from 1), 0 when the field holds none.
int32_t card_real_index(CardFamily family, int32_t line, int32_t field);

// Command code of a card in the numbered messages: 1000 + the material
// type, 9000 + the equation-of-state kind, 6000 + the damage kind.
int32_t card_command_code(CardFamily family, int32_t type);

// Checks every ranged field of one card. reals[k - 1] and refs[k - 1] are
// the card's real k and its curve or function reference (refs may be null;
// a field given as a reference is not checked); count is the record's
// number of reals. A value outside its range stops the run with message
// 15750 against the card's command, record `record`, at the data line plus
// `title_lines`; `hidden` withholds the value (concealed input).
void check_card_ranges(CardFamily family, int32_t type, const double* reals, const double* refs, int32_t count,
                       int32_t record, int32_t title_lines, bool hidden);

// Checks one value of a card against `range` (the field facts' range text;
// a real must also fit the single precision the store keeps it in): a value
// outside stops the run with message 15750 against the card's command,
// record `record`, at deck data line `line` (title counted) and `field`.
void check_card_value(CardFamily family, int32_t type, const char* name, const char* range, bool integer,
                      double value, int32_t record, int32_t line, int32_t field, bool hidden);

}  // namespace mat_cards
