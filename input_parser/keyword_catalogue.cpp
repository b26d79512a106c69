/*
 * Builds the deck's keyword lookup from one table file, which is included three times under
 * different macro definitions to yield the plain rows, the suffix families and the layout
 * variants. Compile-time checks tie those rows to the command ids, so the rest of the code can
 * index them by id. The first lookup builds a single shared catalogue; getProperties then turns a
 * name into an id and the id into a layout entry. The spelling suggestion and the id-to-name
 * conversion read the raw tables and need no catalogue.
 */
#include "input_parser/keyword_catalogue.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace input_parser {

namespace {

// A keyword ending in '_' is a family stem: it is never matched as a whole name, and its row
// supplies the layout for the family's members.
struct KeywordRow {
  std::int32_t id;
  const char* keyword;
  bool has_title;
  bool optional_id_line;
  std::int32_t line_count;
  std::int32_t last_structure_index;
  const char* structure;  // lines separated by ';'
};

// A member's full keyword is the stem with one suffix appended directly, so stem "X_" with
// suffixes "A;B" accepts X_A and X_B.
struct FamilyRow {
  const char* stem;
  std::int32_t id;
  const char* suffixes;  // separated by ';'
};

// Overrides the line count and the first layout lines of one full keyword; the title flag, the id
// line and any further lines still come from the row that the keyword resolves to.
struct VariantRow {
  const char* keyword;
  std::int32_t line_count;
  const char* structure;  // leading lines, separated by ';'
};

// Each of the three passes lets one macro emit an initializer and defines the other two as
// nothing, so a table entry lands in exactly one array.
#define KEYWORD_ROW(id, kw, title, idline, lines, last, st) {id, kw, title, idline, lines, last, st},
#define KEYWORD_FAMILY(stem, id, sufs)
#define KEYWORD_VARIANT(kw, lines, st)
constexpr KeywordRow kRows[] = {
#include "input_parser/keyword_catalogue_table.inc"
};
#undef KEYWORD_ROW
#undef KEYWORD_FAMILY
#undef KEYWORD_VARIANT
#define KEYWORD_ROW(id, kw, title, idline, lines, last, st)
#define KEYWORD_FAMILY(stem, id, sufs) {stem, id, sufs},
#define KEYWORD_VARIANT(kw, lines, st)
constexpr FamilyRow kFamilies[] = {
#include "input_parser/keyword_catalogue_table.inc"
};

// The range test comes before kRows is indexed, and string_view makes the comparison one of text
// instead of pointers.
constexpr bool familiesAtTheirStems() {
  for (const FamilyRow& f : kFamilies)
    if (f.id < 0 || f.id >= static_cast<std::int32_t>(std::size(kRows)) ||
        std::string_view(kRows[f.id].keyword) != std::string_view(f.stem))
      return false;
  return true;
}
static_assert(familiesAtTheirStems(), "a keyword family names the id of a row other than its stem");
#undef KEYWORD_ROW
#undef KEYWORD_FAMILY
#undef KEYWORD_VARIANT
#define KEYWORD_ROW(id, kw, title, idline, lines, last, st)
#define KEYWORD_FAMILY(stem, id, sufs)
#define KEYWORD_VARIANT(kw, lines, st) {kw, lines, st},
constexpr VariantRow kVariants[] = {
#include "input_parser/keyword_catalogue_table.inc"
};
#undef KEYWORD_ROW
#undef KEYWORD_FAMILY
#undef KEYWORD_VARIANT

// commandIdToString checks an id against numCommands alone before it indexes kRows, so the table
// and the enum must have the same length.
static_assert(std::size(kRows) == static_cast<std::size_t>(numCommands));

// Each row sits at its own id, and each family names the row of its stem.
constexpr bool rowsAtTheirIds() {
  for (std::size_t k = 0; k < std::size(kRows); ++k)
    if (kRows[k].id != static_cast<std::int32_t>(k)) return false;
  return true;
}
static_assert(rowsAtTheirIds());

// setStructure keeps these words as they are and replaces any other with "double".
const char* const kTypeWords[] = {"int", "double", "string", "parameter", "entype", "enid", "nid",
                                  "eid", "pid", "mid", "gid", "coid", "function"};

// Empty text gives no pieces, but empty pieces between separators are kept, so "a;;b" gives three
// and later lines keep their index. The views point into `text`, which must outlive them.
std::vector<std::string_view> splitOn(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// A fixed set of characters, independent of the locale and well defined for negative char values,
// unlike std::isspace.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The keyword route matches *ACTIVATE_ELEMENT as the start of
// *ACTIVATE_ELEMENTS; decks written for it read the same here. The rebar
// commands have a second spelling each, and *SPRING is the short name of
// *CONNECTOR_SPRING.
constexpr std::pair<std::string_view, std::int32_t> kAliases[] = {
    {"ACTIVATE_ELEMENT", ACTIVATE_ELEMENTS},        {"BALANCE_MASS", BALANCE_SURFACE_MASS},
    {"ELEMENT_QUARROW", ELEMENT_REBAR},             {"COMPONENT_QUARROW", COMPONENT_REBAR},
    {"COUPLING_QUARROW", COUPLING_REBAR},           {"INITIAL_STATE_QUARROW", INITIAL_STATE_REBAR},
    {"CLEANUP_PARTICLE_SPH", PARTICLE_DOMAIN_CLEANUP}, {"SPRING", CONNECTOR_SPRING},
    {"INCLUDE_TRANSFORM", INCLUDE}};

struct Catalogue {
  std::vector<CommandProperties> entries;  // by command id
  // Per letter: exact keywords (id) and families (index into kFamilies).
  std::array<std::vector<std::int32_t>, 26> exact;
  std::array<std::vector<std::size_t>, 26> families;
  // Parallel to kFamilies: suffixes[f] belongs to kFamilies[f].
  std::vector<std::vector<std::string>> suffixes;  // per family
  std::vector<std::pair<std::string, CommandProperties>> variants;

  // The variants must come last, because they are resolved through find(), which reads the exact,
  // family and suffix lists filled before.
  Catalogue() {
    entries.reserve(std::size(kRows));
    for (const KeywordRow& row : kRows) {
      CommandProperties p(row.id, row.has_title, row.optional_id_line, row.line_count,
                          row.last_structure_index);
      for (std::string_view s : splitOn(row.structure, ';')) p.setStructure(std::string(s));
      entries.push_back(std::move(p));
      std::string_view kw = row.keyword;
      // Keywords must start with A to Z, since the first letter is the array index.
      if (kw.back() != '_') exact[static_cast<std::size_t>(kw[0] - 'A')].push_back(row.id);
    }
    for (std::size_t f = 0; f < std::size(kFamilies); ++f) {
      families[static_cast<std::size_t>(kFamilies[f].stem[0] - 'A')].push_back(f);
      std::vector<std::string> list;
      for (std::string_view s : splitOn(kFamilies[f].suffixes, ';')) list.emplace_back(s);
      suffixes.push_back(std::move(list));
    }
    for (const VariantRow& v : kVariants) {
      const std::string name = v.keyword;
      const std::int32_t id = find(name);
      if (id < 0) continue;
      const KeywordRow& row = kRows[id];
      CommandProperties p(row.id, row.has_title, row.optional_id_line, v.line_count,
                          row.last_structure_index);
      std::vector<std::string_view> lines = splitOn(v.structure, ';');
      const std::vector<std::string_view> base = splitOn(row.structure, ';');
      for (std::size_t l = lines.size(); l < base.size(); ++l) lines.push_back(base[l]);
      // Lines beyond the family's repeat its last one.
      while (lines.size() < static_cast<std::size_t>(v.line_count) && !lines.empty())
        lines.push_back(lines.back());
      lines.resize(std::min(lines.size(), static_cast<std::size_t>(v.line_count)));
      for (std::string_view s : lines) p.setStructure(std::string(s));
      variants.emplace_back(name, std::move(p));
    }
  }

  // A variant wins over the row of its id. The id must be a valid one, so callers rule out
  // kUnknownCommandId first.
  const CommandProperties& entry(const std::string& name, std::int32_t id) const {
    for (const auto& [keyword, p] : variants)
      if (keyword == name) return p;
    return entries[static_cast<std::size_t>(id)];
  }

  // Tries whole keywords, then aliases, then families, with case-sensitive comparison. A command
  // that has its own row is thus found even when its name also begins with a family stem.
  std::int32_t find(const std::string& name) const {
    if (name.empty()) return kUnknownCommandId;
    char c = name[0];
    std::size_t group;
    if (c >= 'A' && c <= 'Z') {
      group = static_cast<std::size_t>(c - 'A');
    } else if (c >= 'a' && c <= 'w') {
      group = static_cast<std::size_t>(c - 'a');
    } else {
      return kUnknownCommandId;
    }
    for (std::int32_t id : exact[group]) {
      std::string_view kw = kRows[id].keyword;
      if (kw.size() == name.size() && kw == name) return id;
    }
    // Shorter spellings the keyword route files under a command.
    for (const auto& [alias, id] : kAliases)
      if (name == alias) return id;
    for (std::size_t f : families[group]) {
      std::string_view stem = kFamilies[f].stem;
      // The strict size test keeps a bare stem from counting as a keyword.
      if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0) {
        std::string_view rest = std::string_view(name).substr(stem.size());
        for (const std::string& s : suffixes[f]) {
          if (s.size() == rest.size() && s == rest) return kFamilies[f].id;
        }
        // The first stem that fits decides, and later families are not tried. If one stem begins
        // another, the longer must therefore stand first in the table.
        return kUnknownCommandId;
      }
    }
    return kUnknownCommandId;
  }
};

const Catalogue& catalogue() {
  // Built on the first call and shared from then on; the language makes this initialization
  // thread-safe.
  static const Catalogue instance;
  return instance;
}

}  // namespace

bool isTypeWord(const std::string& word) {
  for (const char* w : kTypeWords) {
    if (word == w) return true;
  }
  return false;
}

std::string commandIdToString(std::int32_t id) {
  // As unsigned, a negative id becomes a huge number (-1 turns into 4294967295), so one comparison
  // rejects both ends of the range.
  auto u = static_cast<std::uint32_t>(id);
  if (u < static_cast<std::uint32_t>(numCommands)) return kRows[u].keyword;
  if (u == static_cast<std::uint32_t>(numCommands)) return "numCommands";
  return "UNKNOWN_COMMAND";
}

std::string commandIdToString(CommandId id) { return commandIdToString(static_cast<std::int32_t>(id)); }

const std::vector<OneRecordCommand>& oneRecordCommands() {
#define ONE_RECORD(keyword, message, own) OneRecordCommand{keyword, message, own},
  static const std::vector<OneRecordCommand> rows = {
#include "input_parser/keyword_one_record.inc"
  };
#undef ONE_RECORD
  return rows;
}

// The returned pointer refers to the static list, which is not changed after it is built, so it
// stays valid for later use.
const OneRecordCommand* oneRecordCommand(std::string_view keyword) {
  for (const OneRecordCommand& c : oneRecordCommands())
    if (keyword == c.keyword) return &c;
  return nullptr;
}

std::vector<std::pair<std::string, CommandId>> keywordAliases() {
  std::vector<std::pair<std::string, CommandId>> out;
  for (const auto& [alias, id] : kAliases) out.emplace_back(std::string(alias), static_cast<CommandId>(id));
  return out;
}

namespace {

// Edits (insert, remove, replace, swap of neighbours) that turn a into b,
// counted only up to `limit` + 1.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t n = a.size(), m = b.size();
  // The difference in length is the least number of edits possible, so hopeless pairs cost no
  // table work.
  if ((n > m ? n - m : m - n) > limit) return limit + 1;
  // Three rolling rows replace the full table: `before` is two letters of `a` back, `prev` one
  // back, `row` the current one.
  std::vector<std::size_t> before(m + 1), prev(m + 1), row(m + 1);
  for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    row[0] = i;
    std::size_t best = row[0];
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + cost});
      // Swapped neighbours count as one edit: PRAT to PART costs 1 here, where two replacements
      // would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
      best = std::min(best, row[j]);
    }
    // Safe to stop despite the swap step reaching two rows back: a cell is at most one more than
    // the cell above it, so if this row exceeds the limit, the row before holds at least the limit
    // and a swap from it adds one.
    if (best > limit) return limit + 1;
    // After both swaps `before` holds the old `prev`, `prev` holds the finished row, and `row` is
    // scratch space to overwrite.
    before.swap(prev);
    prev.swap(row);
  }
  return prev[m];
}

}  // namespace

std::string nearestKeyword(const std::string& name) {
  if (name.empty()) return {};
  // A slip of a few letters: at most one edit in four letters, at most three.
  const std::size_t limit = std::min<std::size_t>(3, std::max<std::size_t>(1, name.size() / 4));
  std::string best;
  std::size_t best_distance = limit + 1;
  auto consider = [&](std::string_view candidate) {
    const std::size_t d = editDistance(name, candidate, limit);
    // Starting at limit + 1 admits only candidates within the limit; the strict comparison keeps
    // the first of equally close ones.
    if (d < best_distance) {
      best_distance = d;
      best = std::string(candidate);
    }
  };
  for (const KeywordRow& row : kRows) {
    std::string_view kw = row.keyword;
    if (kw.back() != '_') consider(kw);
  }
  for (const FamilyRow& family : kFamilies)
    for (std::string_view suffix : splitOn(family.suffixes, ';')) consider(std::string(family.stem) + std::string(suffix));
  // Distance 0 means the name is itself a known keyword, so there is nothing to suggest. Aliases
  // are not among the candidates.
  return best_distance == 0 ? std::string() : best;
}

// The repeat index is kept only for a line count of 0: count 0 with last index 2 keeps 2, while
// count 3 with last index 2 gives kNoRepetition.
CommandProperties::CommandProperties(std::int32_t command_id_, bool has_title_,
                                     bool optional_id_line_, std::int32_t line_count_,
                                     std::int32_t last_structure_index_)
    : command_id(command_id_),
      has_title(has_title_),
      optional_id_line(optional_id_line_ ? 1 : 0),
      line_count(line_count_),
      last_structure_index(line_count_ == 0 && last_structure_index_ != -1 ? last_structure_index_
                                                                           : kNoRepetition) {}

void CommandProperties::setStructure(std::string text) {
  int index = next_structure_index;
  setStructure(index, std::move(text));
  ++next_structure_index;
}

// The line is appended whatever `index` says; the index is used just for id_fields, so it must
// equal the current size of `structure`. Example: "int,,gid" at index 1 stores int, double, gid
// and records the pair (1, 2). Empty text still adds a line, one without fields, and a trailing
// comma adds no field.
void CommandProperties::setStructure(int index, std::string text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t pos = text.find(',', start);
    std::size_t end = pos == std::string::npos ? text.size() : pos;
    std::size_t a = start, b = end;
    while (a < b && isBlank(text[a])) ++a;
    while (b > a && isBlank(text[b - 1])) --b;
    std::string piece = text.substr(a, b - a);
    if (!isTypeWord(piece)) piece = "double";
    // Runs before the word is stored, while words.size() is still this field's zero-based
    // position.
    if (piece == "gid" || piece == "coid") {
      id_fields.insert({index, static_cast<std::int32_t>(words.size())});
    }
    words.push_back(std::move(piece));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  structure.push_back(std::move(words));
}

// Returns a copy, so callers may change it without touching the shared catalogue. An unknown name
// is no error here; callers have to test command_id.
CommandProperties CommandList::getProperties(const std::string& name) const {
  const Catalogue& cat = catalogue();
  std::int32_t id = cat.find(name);
  if (id < 0) {
    CommandProperties unknown;
    unknown.command_id = kUnknownCommandId;
    unknown.last_structure_index = 0;
    return unknown;
  }
  return cat.entry(name, id);
}

}  // namespace input_parser
