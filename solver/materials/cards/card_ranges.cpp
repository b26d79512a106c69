// Range check of the material cards' numeric fields against the rows of
// card_ranges.inc, in the form of the command field facts' check.

#include "solver/materials/cards/card_ranges.h"

#include <algorithm>
#include <string>

#include "input_parser/keyword_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"

namespace mat_cards {

namespace {

using enum CardFamily;

using enum FieldKind;

constexpr CardRange kRows[] = {
#define CARD_RANGE(keyword, family, type, line, field, name, allowed, meaning) \
    {keyword, family, type, line, field, name, allowed, meaning, FieldKind::range, line, field},
#define CARD_UNUSED(keyword, family, type, line, field, last_line, last_field, name, meaning) \
    {keyword, family, type, line, field, name, "{0}", meaning, unused, last_line, last_field},
#define CARD_INERT(keyword, family, type, line, field, name, allowed, meaning) \
    {keyword, family, type, line, field, name, allowed, meaning, inert, line, field},
#define CARD_FUNCTION_ONLY(keyword, family, type, line, field, name, meaning) \
    {keyword, family, type, line, field, name, "{0}", meaning, function_only, line, field},
#include "solver/materials/cards/card_ranges.inc"
#undef CARD_RANGE
#undef CARD_UNUSED
#undef CARD_INERT
#undef CARD_FUNCTION_ONLY
};

// The value as the message shows it, or the words that withhold it.
std::string shown(double value, bool hidden) { return hidden ? std::string("(concealed)") : korvane::info_real_text(value); }

}  // namespace

std::span<const CardRange> card_range_table() { return kRows; }

const CardRange* card_range_row(CardFamily family, int32_t type, int32_t line, int32_t field) {
    const int32_t k = card_real_index(family, line, field);
    if (k < 1) return nullptr;
    for (const CardRange& row : kRows) {
        if (row.family != family || row.type != type) continue;
        if (k >= card_real_index(family, row.line, row.field) &&
            k <= card_real_index(family, row.last_line, row.last_field))
            return &row;
    }
    return nullptr;
}

int32_t card_real_index(CardFamily family, int32_t line, int32_t field) {
    if (line < 1 || field < 1 || field > 8) return 0;
    switch (family) {
    case material:
        // Line 1: id, then six reals; eight reals on each further line.
        if (line == 1) return field >= 2 && field <= 7 ? field - 1 : 0;
        return 7 + 8 * (line - 2) + field - 1;
    case eos:
        // Line 1: id, then seven reals; line 2: seven reals and an integer.
        if (line == 1) return field >= 2 ? field - 1 : 0;
        return line == 2 && field <= 7 ? 7 + field : 0;
    case damage:
        // Line 1 holds integers; the parameters run from the third real on.
        return line >= 2 ? 3 + 8 * (line - 2) + field - 1 : 0;
    }
    return 0;
}

int32_t card_command_code(CardFamily family, int32_t type) {
    switch (family) {
    case material: return 1000 + type;
    case eos: return 9000 + type;
    case damage: return 6000 + type;
    }
    return 0;
}

void check_card_ranges(CardFamily family, int32_t type, const double* reals, const double* refs, int32_t count,
                       int32_t record, int32_t title_lines, bool hidden) {
    const int32_t command = card_command_code(family, type);
    for (const CardRange& row : kRows) {
        if (row.family != family || row.type != type) continue;
        const int32_t first = card_real_index(family, row.line, row.field);
        const int32_t last = std::min(card_real_index(family, row.last_line, row.last_field), count);
        for (int32_t k = first; k >= 1 && k <= last; ++k) {
            // The data line and field of real k of the row.
            int32_t line = row.line, field = row.field;
            while (card_real_index(family, line, field) != k) {
                if (++field > 8) {
                    field = 1;
                    ++line;
                }
            }
            const double value = reals[k - 1];
            const bool reference = refs != nullptr && refs[k - 1] != 0.0;
            // A number outside `range` stops the run at its field with the
            // value and the allowed values.
            auto refuse_outside = [&](const char* range) {
                const input_parser::FieldFacts facts{row.keyword, row.line, row.field, "double", row.name,
                                                     "none",      "0",      range,     row.meaning};
                if (reference || input_parser::fieldValueAllowed(&facts, false, value)) return;
                korvane::error_detail(input_parser::fieldRangeDetail(&facts, field, false,
                                                                     korvane::info_real_text(value), hidden, value));
                korvane::error0(command, record, line + title_lines, field, input_parser::kFieldRangeMessage, 1);
            };
            switch (row.kind) {
            case FieldKind::range:
            case FieldKind::inert: {
                refuse_outside(row.range);
                // A parameter the model takes and does not apply: the run
                // goes on, the warning names it at its field.
                if (row.kind == FieldKind::inert && (value != 0.0 || reference)) {
                    korvane::error_detail("field " + std::to_string(field) + " (" + row.name + ") = " +
                                          (reference ? std::string("a function reference") : shown(value, hidden)) +
                                          ": " + row.meaning);
                    korvane::warning0(command, record, line + title_lines, field, 16953);
                }
                break;
            }
            case FieldKind::unused: {
                if (value == 0.0 && !reference) break;
                // A value the store keeps is taken, with the warning at its
                // field; one it cannot keep is refused as in any field.
                refuse_outside("any");
                // The warning shows the field as written.
                korvane::warning_at_field(command, record, line + title_lines, field,
                                          input_parser::kUnusedFieldMessage);
                break;
            }
            case FieldKind::function_only:
                if (reference || value == 0.0) break;
                korvane::error_detail("field " + std::to_string(field) + " (" + row.name + ") = " +
                                      shown(value, hidden) + ": " + row.meaning);
                korvane::error0(command, record, line + title_lines, field, 16954, 1);
                break;
            }
        }
    }
}

void check_card_value(CardFamily family, int32_t type, const char* name, const char* range, bool integer,
                      double value, int32_t record, int32_t line, int32_t field, bool hidden) {
    const input_parser::FieldFacts facts{"", line, field, integer ? "int" : "double", name, "none", "none", range, ""};
    if (input_parser::fieldValueAllowed(&facts, integer, value)) return;
    korvane::error_detail(input_parser::fieldRangeDetail(
        &facts, field, integer, integer ? std::to_string(static_cast<int64_t>(value)) : korvane::info_real_text(value),
        hidden, value));
    korvane::error0(card_command_code(family, type), record, line, field, input_parser::kFieldRangeMessage, 1);
}

}  // namespace mat_cards
