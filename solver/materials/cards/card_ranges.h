#pragma once
// Ranges of the numeric fields of the material cards (*MAT_, *EOS_,
// *PROP_DAMAGE_): one table of rows, one check. A value outside its row's
// range stops the run at its data line with message 15750, naming the field,
// the value and the allowed values.
#include <cstdint>
#include <span>

namespace mat_cards {

enum class CardFamily { material, eos, damage };

struct CardRange {
    const char* keyword;  // family member, for the reader of the table
    CardFamily family;
    int32_t type;         // material type, equation-of-state kind or damage kind
    int32_t line, field;  // data line and field as the user counts them (from 1, no title line)
    const char* name;
    const char* range;    // the field facts' range text
    const char* meaning;
};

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
