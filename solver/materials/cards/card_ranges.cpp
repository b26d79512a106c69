// Range check of the material cards' numeric fields against the rows of
// card_ranges.inc, in the form of the command field facts' check.

#include "solver/materials/cards/card_ranges.h"

#include <string>

#include "input_parser/keyword_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"

namespace mat_cards {

namespace {

using enum CardFamily;

constexpr CardRange kRows[] = {
#define CARD_RANGE(keyword, family, type, line, field, name, range, meaning) \
    {keyword, family, type, line, field, name, range, meaning},
#include "solver/materials/cards/card_ranges.inc"
#undef CARD_RANGE
};

}  // namespace

std::span<const CardRange> card_range_table() { return kRows; }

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
    for (const CardRange& row : kRows) {
        if (row.family != family || row.type != type) continue;
        const int32_t k = card_real_index(family, row.line, row.field);
        if (k < 1 || k > count || (refs != nullptr && refs[k - 1] != 0.0)) continue;
        const input_parser::FieldFacts facts{row.keyword, row.line, row.field, "double", row.name,
                                             "none",      "0",      row.range, row.meaning};
        const double value = reals[k - 1];
        if (input_parser::fieldValueAllowed(&facts, false, value)) continue;
        korvane::error_detail(
            input_parser::fieldRangeDetail(&facts, row.field, false, korvane::info_real_text(value), hidden, value));
        korvane::error0(card_command_code(family, type), record, row.line + title_lines, row.field, input_parser::kFieldRangeMessage, 1);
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
