/*
 * Builds the generated parts of the keyword manual: for each marked block in a Markdown text it
 * writes a table of a command's lines and fields, or of the columns of a time-history file. What a
 * field row says is merged from several sources, namely the keyword catalogue, the field-facts
 * table, the manual's own rows and the ranges of the card check, and fieldsOf is where they meet.
 * refresh drives the work: it finds the markers, has fieldBlock or seriesBlock render the new
 * content and collects problems for the caller instead of stopping. The rendering depends only on
 * the compiled-in tables, so a second pass over its own output changes nothing.
 */
#include "docs/tools/manual_tables.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>
#include <utility>

#include "input_parser/keyword_catalogue.h"
#include "input_parser/keyword_fields.h"
#include "solver/deck/keyword.h"
#include "solver/materials/cards/card_ranges.h"
#include "solver/report/ascii_output.h"
#include "solver/report/messages_units.h"

namespace manual {

namespace {

// ---- The catalogue's keywords --------------------------------------------

struct Row {
  const char* keyword;
  bool family;
};
// A stem with its endings in one string, separated by semicolons; catalogueKeywords takes it
// apart.
struct Family {
  const char* stem;
  const char* suffixes;
};

// The catalogue table is included twice, each time with other meanings for its row macros. In this
// pass only the plain rows yield an entry, and family and variant rows expand to nothing.
#define KEYWORD_ROW(id, kw, title, idline, lines, last, st) {kw, false},
#define KEYWORD_FAMILY(stem, id, sufs)
#define KEYWORD_VARIANT(kw, lines, st)
constexpr Row kRows[] = {
#include "input_parser/keyword_catalogue_table.inc"
};
#undef KEYWORD_ROW
#undef KEYWORD_FAMILY
// In the second pass only the family rows count. KEYWORD_VARIANT stays empty from above, which is
// why it is not undefined between the two.
#define KEYWORD_ROW(id, kw, title, idline, lines, last, st)
#define KEYWORD_FAMILY(stem, id, sufs) {stem, sufs},
constexpr Family kFamilies[] = {
#include "input_parser/keyword_catalogue_table.inc"
};
#undef KEYWORD_ROW
#undef KEYWORD_FAMILY
#undef KEYWORD_VARIANT

// ---- The manual's own rows -----------------------------------------------

// Fields the field-facts table does not hold yet: the text fields (entity
// types, names) and the lines of the commands that read them themselves,
// and the material, equation-of-state and damage cards. Same columns as the
// table, so that the rows can move into it as they stand.
#define FIELD_ROW(keyword, line, field, type, name, unit, fallback, range, meaning) \
  input_parser::FieldFacts{keyword, line, field, type, name, unit, fallback, range, meaning},
constexpr input_parser::FieldFacts kManualRows[] = {
#include "docs/fields/text_fields.inc"
#include "docs/fields/material_fields.inc"
};
#undef FIELD_ROW

// Built on the first call and shared from then on, so that the many lookups do not each construct
// the list.
const input_parser::CommandList& catalogue() {
  static const input_parser::CommandList list;
  return list;
}

// The catalogue name of a keyword (an alias gives its command's name).
std::string canonical(const std::string& keyword) {
  // A keyword the catalogue does not know comes back unchanged, so the manual's own rows can still
  // be searched under it.
  const input_parser::CommandProperties p = catalogue().getProperties(keyword);
  if (p.command_id < 0) return keyword;
  const std::string name = input_parser::commandIdToString(p.command_id);
  // A family member keeps its own name.
  if (!name.empty() && name.back() == '_') return keyword;
  return name;
}

// Second spellings of one material card (the same type, the same lines):
// their fields are the rows and the ranges of the first spelling.
constexpr std::pair<std::string_view, std::string_view> kSameCard[] = {
    {"MAT_JHC_CONCRETE", "MAT_HJC_CONCRETE"},
    {"MAT_SG", "MAT_STEINBERG_GUINAN"},
    {"MAT_QUARROW", "MAT_REBAR"},
    {"MAT_MMC", "MAT_MM_CERAMIC"},
    {"MAT_MMC_OST", "MAT_MM_OST_CERAMIC"},
    {"MAT_OBJECT_PTX", "MAT_USER_PTX"},
};

// Maps a second spelling to the first, such as MAT_SG to MAT_STEINBERG_GUINAN; any other name
// passes through. Both the manual rows and the card ranges are looked up through it, so a new pair
// in kSameCard takes effect in both.
std::string cardName(const std::string& keyword) {
  for (const auto& [second, first] : kSameCard)
    if (keyword == second) return std::string(first);
  return keyword;
}

// Finds the manual's rows for a keyword, sorted by line and field. Aliases and second spellings
// are resolved first, so all names of a card lead to the same rows.
std::vector<const input_parser::FieldFacts*> manualRowsOf(const std::string& keyword) {
  std::vector<const input_parser::FieldFacts*> rows;
  const std::string name = cardName(canonical(keyword));
  auto collect = [&](std::string_view key) {
    for (const auto& r : kManualRows)
      if (key == r.keyword) rows.push_back(&r);
  };
  collect(name);
  // Without rows under the full name, shorter stems that end in an underscore are tried, longest
  // first, until one has rows: MAT_A_B looks under MAT_A_ and then MAT_. Rows of a more specific
  // stem therefore hide those of a general one; they are not merged.
  for (std::size_t n = name.size(); rows.empty() && n > 1; --n)
    if (name[n - 1] == '_') collect(std::string_view(name).substr(0, n));
  std::sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) {
    return std::tie(a->line, a->field) < std::tie(b->line, b->field);
  });
  return rows;
}

const input_parser::FieldFacts* manualRow(const std::vector<const input_parser::FieldFacts*>& rows, int line,
                                          int field) {
  for (const auto* r : rows)
    if (r->line == line && r->field == field) return r;
  return nullptr;
}

// The manual's row for the fields of a line it does not list one by one:
// field 0 of the line, else line 0 field 0 (every other field of the card).
const input_parser::FieldFacts* restRow(const std::vector<const input_parser::FieldFacts*>& rows, int line) {
  if (const auto* r = manualRow(rows, line, 0)) return r;
  return manualRow(rows, 0, 0);
}

// The flag records whether the row came from the field-facts table or from the manual's own rows.
// documented is set in both cases, which makes the table show a unit and a default.
Field fromFacts(const input_parser::FieldFacts& f, bool table) {
  Field out;
  out.line = f.line;
  out.field = f.field;
  out.type = f.type;
  out.name = f.name;
  out.unit = f.unit;
  out.fallback = f.fallback;
  out.range = f.range;
  out.meaning = f.meaning;
  out.from_table = table;
  out.documented = true;
  return out;
}

// ---- Rendering -----------------------------------------------------------

std::string typeText(const std::string& word) {
  static const std::map<std::string, std::string> names = {
      {"int", "integer"},       {"double", "real"},         {"string", "text"},
      {"parameter", "parameter"}, {"entype", "entity type"}, {"enid", "entity id"},
      {"nid", "node id"},       {"eid", "element id"},      {"pid", "part id"},
      {"mid", "material id"},   {"gid", "id"},              {"coid", "command id"},
      {"function", "function"}, {"reals", "reals"},         {"ints", "integers"}};
  const auto it = names.find(word);
  // A type word without an entry is shown as it is.
  return it == names.end() ? word : it->second;
}

// Makes a text fit for one table cell. A bar would end the cell and a line break the row, so "a|b"
// becomes "a\|b" and a break becomes a blank; an empty text shows as a dash.
std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += "\\|";
    else if (c == '\n') out += ' ';
    else out += c;
  }
  return out.empty() ? std::string("-") : out;
}

std::string unitText(const std::string& kind) {
  if (kind.empty() || kind == "none") return "-";
  // A kind with an SI unit shows that unit, so stress gives Pa. A kind that siUnit does not know
  // is shown by its own name rather than lost.
  const std::string si = siUnit(kind);
  return si.empty() ? kind : si;
}

std::string defaultText(const std::string& fallback) {
  // For a default the word none means that the field has to be given, while an empty text only
  // means that nothing is recorded and shows as a dash.
  if (fallback == "none") return "required";
  return fallback.empty() ? std::string("-") : fallback;
}

std::string shortName(const Field& f) {
  if (!f.name.empty()) return f.name;
  return typeText(f.type);
}

// The words of the record structure: title, lines per record, repetition.
std::string structureText(const std::string& keyword, const std::vector<Field>& fields) {
  const input_parser::CommandProperties p = catalogue().getProperties(keyword);
  std::ostringstream s;
  int lines = 0;
  for (const Field& f : fields) lines = std::max(lines, f.line);
  // Commands without a structure in the catalogue read their own lines, so nothing can be said
  // here about how records repeat.
  if (p.command_id >= 0 && !p.structure.empty()) {
    const input_parser::OneRecordCommand* one = input_parser::oneRecordCommand(keyword);
    if (p.line_count > 0 && one != nullptr) {
      if (p.line_count == 1)
        s << "The command takes one record, one data line";
      else
        s << "The command takes one record of " << p.line_count << " data lines";
      s << ": a second record, in this command or another, stops the run with message " << one->message << ".";
    } else if (p.line_count > 0) {
      if (p.line_count == 1)
        s << "Each data line is one record.";
      else
        s << "Each group of " << p.line_count << " data lines is one record.";
    } else if (p.last_structure_index < input_parser::kNoRepetition) {
      const int repeated = std::min<int>(p.last_structure_index, static_cast<int>(p.structure.size()) - 1) + 1;
      s << "All data lines of the command make one record; line " << repeated
        << " and every line after it have the fields of line " << repeated << ".";
    } else {
      s << "All data lines of the command make one record.";
    }
    if (p.optional_id_line)
      s << " Line 1 (the id) may be left out: a first line of more than one field is then line 2, and the id is "
           "taken as -1.";
  } else {
    s << "The command reads its lines itself (layout below).";
  }
  if (p.command_id >= 0 && p.has_title) s << " A first line in double quotes is the command's title.";
  return s.str();
}

// Shows the command as it would stand in an input deck, with field names in place of values. The
// fields must come in line order, since a new text line starts whenever the line number changes;
// the starting value 0 stands for no line yet.
std::string layoutText(const std::string& keyword, const std::vector<Field>& fields) {
  const input_parser::CommandProperties p = catalogue().getProperties(keyword);
  std::ostringstream s;
  s << "```text\n*" << keyword << "\n";
  if (p.command_id >= 0 && p.has_title) s << "\"title\"\n";
  int line = 0;
  bool first = true;
  for (const Field& f : fields) {
    if (f.line != line) {
      if (line != 0) s << "\n";
      line = f.line;
      first = true;
    }
    if (!first) s << ", ";
    // Fields covered only by a general row have no name of their own and appear as a dash, which
    // keeps the positions of the others right.
    s << (f.rest ? std::string("-") : shortName(f));
    first = false;
  }
  if (line != 0) s << "\n";
  s << "```\n";
  return s.str();
}

std::string trim(std::string_view s) {
  // The carriage return counts as blank, so markers are also found in files with Windows line
  // ends.
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The opening texts end in a blank and the closing text begins with one, so the words in between
// are cleanly cut off. The end markers begin differently and cannot be taken for an opening.
constexpr std::string_view kOpen = "<!-- fields ";
constexpr std::string_view kSeriesOpen = "<!-- series ";
constexpr std::string_view kClose = " -->";
constexpr std::string_view kEnd = "<!-- end fields -->";
constexpr std::string_view kSeriesEnd = "<!-- end series -->";

// The words of a marker line of the given opening, or nothing when the line
// is no such marker.
bool markerWords(const std::string& line, std::string_view open, std::vector<std::string>& out) {
  const std::string t = trim(line);
  // The length test keeps the opening and closing from sharing one blank. "<!-- fields -->" has 15
  // characters where the two need 16, so it is no marker; with two blanks it is one that names no
  // keyword, which refresh reports.
  if (t.rfind(open, 0) != 0 || t.size() < open.size() + kClose.size() ||
      t.compare(t.size() - kClose.size(), kClose.size(), kClose) != 0)
    return false;
  out = words(std::string_view(t).substr(open.size(), t.size() - open.size() - kClose.size()));
  return true;
}

bool markerKeywords(const std::string& line, std::vector<std::string>& keywords) {
  return markerWords(line, kOpen, keywords);
}

// The column name of a header text ("#! Internal - elastic energy*").
std::string columnName(std::string_view text) {
  // Drops the three leading characters and all from the first star on, so the example above
  // becomes "Internal - elastic energy". Without a star the whole remainder is kept.
  if (text.size() >= 3) text.remove_prefix(3);
  const std::size_t star = text.find('*');
  return std::string(text.substr(0, star));
}

std::string quantityText(std::int32_t id) {
  for (std::size_t k = 0; k < korvane::kQuantityLabelCount; ++k) {
    const korvane::QuantityLabel& q = korvane::kQuantityLabels[k];
    if (q.id != id) continue;
    // Only the first unit of the entry is shown, and a null one counts as none. An id without a
    // label gives an empty text at the end, which the table shows as a dash.
    const std::string unit = q.unit[0] ? q.unit[0] : "";
    return unit.empty() ? std::string(q.name) : std::string(q.name) + " [" + unit + "]";
  }
  return {};
}

// Compares only position, type and name. Units, defaults, ranges and meanings may differ between
// keywords that share one block, and the block then shows those of the first.
bool sameLayout(const std::vector<Field>& a, const std::vector<Field>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (a[k].line != b[k].line || a[k].field != b[k].field || a[k].type != b[k].type || a[k].name != b[k].name)
      return false;
  return true;
}

bool known(const std::string& keyword) {
  // The second test goes through the stem search of manualRowsOf, so a keyword outside the
  // catalogue also counts as known when rows exist for one of its stems.
  return catalogue().getProperties(keyword).command_id >= 0 || !manualRowsOf(keyword).empty();
}

}  // namespace

std::string siUnit(std::string_view kind) {
  // The transparent comparison lets find take the string_view directly, without building a string
  // for each lookup. The keys must match the unit words of the field rows letter for letter.
  static const std::map<std::string, std::string, std::less<>> units = {
      {"length", "m"},
      {"time", "s"},
      {"stress", "Pa"},
      {"pressure", "Pa"},
      {"angle", "degree"},
      {"angle (radians)", "rad"},
      {"velocity", "m/s"},
      {"acceleration", "m/s^2"},
      {"density", "kg/m^3"},
      {"mass", "kg"},
      {"force", "N"},
      {"energy", "J"},
      {"specific heat", "J/(kg K)"},
      {"energy per volume", "J/m^3"},
      {"energy per mass", "J/kg"},
      {"energy per area", "J/m^2"},
      {"temperature", "K"},
      {"inertia", "kg m^2"},
      {"stiffness", "N/m"},
      {"stiffness per area", "Pa/m"},
      {"strain rate", "1/s"},
      {"frequency", "1/s"},
      {"moment", "N m"},
      {"impulse", "N s"},
      {"angular velocity", "rad/s"},
      {"volume", "m^3"},
      {"area", "m^2"},
      {"viscosity", "Pa s"},
      {"molar mass", "kg/mol"},
      {"conductivity", "W/(m K)"},
      {"heat transfer coefficient", "W/(m^2 K)"},
      {"power", "W"},
      {"power per area", "W/m^2"},
      {"power per volume", "W/m^3"},
      {"mass per area", "kg/m^2"},
      {"mass per length", "kg/m"},
      {"force per length", "N/m"},
      {"1/temperature", "1/K"},
      {"1/area", "1/m^2"},
      {"1/length", "1/m"},
      {"1/pressure", "1/Pa"},
  };
  const auto it = units.find(kind);
  // An empty result means that the kind is unknown; unitText relies on this to fall back to the
  // word itself.
  return it == units.end() ? std::string() : it->second;
}

std::vector<std::string> catalogueKeywords() {
  std::vector<std::string> out;
  for (const Row& r : kRows) {
    const std::string_view kw = r.keyword;
    // A name ending in an underscore is a family's stem and not a keyword that can be written in a
    // deck; the members of the families are added below.
    if (kw.back() != '_') out.emplace_back(kw);
  }
  for (const Family& f : kFamilies) {
    std::string_view rest = f.suffixes;
    // Splits the endings at the semicolons: stem X_ with "A;B" gives X_A and X_B. A semicolon at
    // the very end adds nothing, because the loop stops once the rest is empty.
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      out.push_back(std::string(f.stem) + std::string(rest.substr(0, semi)));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> keywordAliases() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [alias, id] : input_parser::keywordAliases())
    out.emplace_back(alias, input_parser::commandIdToString(id));
  return out;
}

namespace {

// The range row of a material, equation-of-state or damage card field: the
// range the card check holds the field to, which the manual shows in place
// of its own row's.
const mat_cards::CardRange* cardRange(const std::string& keyword, int line, int field) {
  // The card check finds a card's rows by its family and type: a second
  // name of a card shares the rows of the first.
  const keyword::KeywordEntry e = keyword::lookup_keyword("*" + cardName(keyword));
  // Ids 9, 61 and 78 are the three card families told apart below. Other keywords have no card
  // ranges, and a null result leaves the field's own row as it is.
  if (!e.valid || (e.id != 9 && e.id != 61 && e.id != 78)) return nullptr;
  const mat_cards::CardFamily family = e.id == 9    ? mat_cards::CardFamily::material
                                       : e.id == 61 ? mat_cards::CardFamily::eos
                                                    : mat_cards::CardFamily::damage;
  return mat_cards::card_range_row(family, e.subtype, line, field);
}

// What the card check does with a field the model does not apply, after
// the field's meaning.
std::string kindNote(const mat_cards::CardRange& r) {
  switch (r.kind) {
  case mat_cards::FieldKind::unused: return "; any value but 0 stops with 912";
  case mat_cards::FieldKind::inert: return "; a value other than 0 has no effect and is taken with warning 16953";
  case mat_cards::FieldKind::function_only: return "; a number other than 0 stops with 16954";
  case mat_cards::FieldKind::range: break;
  }
  return {};
}

}  // namespace

// Gives the fields of a keyword in line and field order. Where the catalogue holds a structure,
// that decides which fields exist and the other sources only describe them; otherwise the manual's
// rows are the whole list.
std::vector<Field> fieldsOf(const std::string& keyword) {
  std::vector<Field> out;
  const input_parser::CommandProperties p = catalogue().getProperties(keyword);
  const auto manual_rows = manualRowsOf(keyword);
  if (p.command_id >= 0 && !p.structure.empty()) {
    for (std::size_t l = 0; l < p.structure.size(); ++l) {
      for (std::size_t k = 0; k < p.structure[l].size(); ++k) {
        const int line = static_cast<int>(l) + 1, field = static_cast<int>(k) + 1;
        Field f;
        // The sources are tried from the most to the least specific: the field-facts table, the
        // manual's row for exactly this field, its row for the rest of the line or card, and last
        // a bare position without a description.
        if (const auto* t = input_parser::findFieldFacts(keyword, line, field)) {
          f = fromFacts(*t, true);
        } else if (const auto* m = manualRow(manual_rows, line, field)) {
          f = fromFacts(*m, false);
        } else if (const auto* r = restRow(manual_rows, line)) {
          f = fromFacts(*r, false);
          f.rest = true;
          f.line = line;
          f.field = field;
        } else {
          f.line = line;
          f.field = field;
        }
        if (const auto* c = cardRange(keyword, line, field)) {
          // The card check's name and meaning step in only where no row describes this very field.
          // Its range is taken in any case, so the manual shows the limits that the check applies.
          if (!f.documented || f.rest) {
            f.name = c->name;
            f.meaning = c->meaning;
            f.unit = "none";
            f.fallback = "0";
            f.documented = true;
            // A run of unused fields stays one row of the table.
            f.rest = f.rest && c->kind == mat_cards::FieldKind::unused;
          }
          f.range = c->range;
          f.meaning += kindNote(*c);
        }
        // The catalogue's type wins over the type of any row, as sameLayout compares it between
        // keywords.
        f.type = p.structure[l][k];
        out.push_back(std::move(f));
      }
    }
    return out;
  }
  for (const auto* m : manual_rows)
    if (m->line > 0 && m->field > 0) out.push_back(fromFacts(*m, false));
  return out;
}

// Renders one block: a note on the sources, the record structure, the layout and the table. The
// first keyword stands for all of them; that the others have the same layout is checked by
// refresh, not here. No keywords give an empty text.
std::string fieldBlock(const std::vector<std::string>& keywords) {
  std::ostringstream s;
  if (keywords.empty()) return {};
  const std::vector<Field> fields = fieldsOf(keywords.front());
  const bool own = catalogue().getProperties(keywords.front()).structure.empty();
  s << (own ? "*Lines and fields generated from the manual's own field rows (docs/fields): the keyword catalogue leaves "
              "these lines to the command's reader"
            : "*Lines and fields generated from the keyword catalogue and its field table");
  if (keywords.size() > 1) {
    s << "; the same for ";
    for (std::size_t k = 0; k < keywords.size(); ++k) s << (k ? ", " : "") << "`*" << keywords[k] << "`";
  }
  s << ".*\n\n";
  s << structureText(keywords.front(), fields) << "\n\n";
  s << layoutText(keywords.front(), fields) << "\n";
  if (fields.empty()) {
    s << "The command takes no data lines.\n";
    return s.str();
  }
  s << "| line | field | name | type | unit | default | allowed values | meaning |\n";
  s << "|---:|---:|---|---|---|---|---|---|\n";
  // Each turn writes one table row, which may cover several fields, so k moves on to the field
  // after the last one covered.
  for (std::size_t k = 0; k < fields.size();) {
    const Field& f = fields[k];
    std::size_t last = k;
    // Fields the manual's row for the rest covers, one after the other on
    // one line, make one row.
    if (f.rest)
      while (last + 1 < fields.size() && fields[last + 1].rest && fields[last + 1].line == f.line &&
             fields[last + 1].meaning == f.meaning)
        ++last;
    std::string place = std::to_string(f.field);
    // If fields 3 to 8 of a line share one general row, the place reads 3-8. A different meaning
    // ends the run, so a field with its own note from the card check is not swallowed.
    if (last > k) place += "-" + std::to_string(fields[last].field);
    const std::string name = f.rest ? std::string(f.name) : shortName(f);
    s << "| " << f.line << " | " << place << " | " << cell(name) << " | " << cell(f.rest ? "" : typeText(f.type))
      << " | " << cell(f.documented ? unitText(f.unit) : "") << " | "
      << cell(f.documented ? defaultText(f.fallback) : "") << " | " << cell(f.range) << " | " << cell(f.meaning)
      << " |\n";
    k = last + 1;
  }
  return s.str();
}

// A file can have several variants with different columns; each is listed under its own name,
// which is the name a series marker has to use.
std::vector<std::string> catalogueSeries() {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < korvane::kAsciiFileCount; ++k)
    for (int v = 0; v < korvane::kAsciiFiles[k].variant_count; ++v) out.emplace_back(korvane::kAsciiFiles[k].variants[v].name);
  return out;
}

// Renders the columns of the variant with this name. An unknown name gives an empty text, which
// refresh takes as the sign to report it.
std::string seriesBlock(const std::string& file) {
  for (std::size_t k = 0; k < korvane::kAsciiFileCount; ++k) {
    const korvane::AsciiFile& f = korvane::kAsciiFiles[k];
    for (int v = 0; v < f.variant_count; ++v) {
      const korvane::AsciiVariant& var = f.variants[v];
      if (file != var.name) continue;
      std::ostringstream s;
      s << "*Columns of `" << file << "` generated from the catalogue of text time-history files (SI units; "
        << "another unit system gives its own unit in the file's header).*\n\n";
      s << "| column | name | quantity | in use |\n|---:|---|---|---|\n";
      for (int c = 0; c < var.column_count; ++c) {
        const korvane::AsciiColumn& col = var.columns[c];
        const std::string_view prefix = std::string_view(col.text).substr(0, 2);
        std::string use = "always";
        // The first column is the abscissa whatever its prefix says. The prefixes come before the
        // condition, so a key or layout column is not shown as depending on a feature.
        if (c == 0) use = "abscissa";
        else if (prefix == "#$") use = "key";
        else if (prefix == "#.") use = "no (kept for the layout)";
        else if (col.condition != 0) use = "when its feature is in the model";
        s << "| " << c + 1 << " | " << cell(columnName(col.text)) << " | " << cell(quantityText(col.quantity)) << " | "
          << use << " |\n";
      }
      return s.str();
    }
  }
  return {};
}

// Names come in the order of the text and are repeated if marked twice. The end markers are not
// looked at, so an unfinished block is listed as well.
std::vector<std::string> markedSeries(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> names;
    if (markerWords(line, kSeriesOpen, names)) out.insert(out.end(), names.begin(), names.end());
  }
  return out;
}

std::vector<std::string> markedKeywords(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> kws;
    if (markerKeywords(line, kws)) out.insert(out.end(), kws.begin(), kws.end());
  }
  return out;
}

// Copies the text line by line and replaces what stands between each opening marker and its end
// marker. The opening line is kept as written. Problems are added to the list with file name and
// line, and the caller decides what to do about them.
std::string refresh(std::string_view text, const std::string& file_name, std::vector<std::string>& problems) {
  std::istringstream in{std::string(text)};
  std::ostringstream out;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    out << line << "\n";
    std::vector<std::string> kws;
    const bool series = markerWords(line, kSeriesOpen, kws);
    if (!series && !markerKeywords(line, kws)) continue;
    const std::string_view end = series ? kSeriesEnd : kEnd;
    // Problems name the line of the opening marker, although number runs on while the old content
    // is skipped.
    const int at = number;
    bool ended = false;
    // The old content is read and dropped. Counting its lines keeps the numbers of later problems
    // true to the file as it is, not to the new text.
    while (std::getline(in, line)) {
      ++number;
      if (trim(line) == end) {
        ended = true;
        break;
      }
    }
    if (!ended) {
      problems.push_back(file_name + ":" + std::to_string(at) + ": a block without \"" + std::string(end) + "\"");
      break;
    }
    if (series) {
      std::string block;
      for (const std::string& name : kws) {
        const std::string b = seriesBlock(name);
        // An unknown series is reported but does not keep the other names of the marker from being
        // rendered.
        if (b.empty()) problems.push_back(file_name + ":" + std::to_string(at) + ": " + name + " is no text series");
        block += b;
      }
      out << "\n" << block << "\n" << kSeriesEnd << "\n";
      continue;
    }
    if (kws.empty()) problems.push_back(file_name + ":" + std::to_string(at) + ": a field block names no keyword");
    for (const std::string& kw : kws)
      if (!known(kw)) problems.push_back(file_name + ":" + std::to_string(at) + ": *" + kw + " is no keyword");
    if (!kws.empty()) {
      const auto first = fieldsOf(kws.front());
      // The block describes only the first keyword, so each of the others is held against its
      // fields. A difference is reported and the block is still written.
      for (std::size_t k = 1; k < kws.size(); ++k)
        if (!sameLayout(first, fieldsOf(kws[k])))
          problems.push_back(file_name + ":" + std::to_string(at) + ": *" + kws[k] + " does not have the lines of *" +
                             kws.front());
    }
    // The blank lines around the content are part of the generated text. They are the same on each
    // run, so an up-to-date file compares equal and is not written again.
    out << "\n" << fieldBlock(kws) << "\n" << kEnd << "\n";
  }
  std::string result = out.str();
  // Keep the text's own ending.
  if (!text.empty() && text.back() != '\n' && !result.empty()) result.pop_back();
  return result;
}

// Collects the fenced deck examples of a text with the options from the opening line. For "```deck
// gpu file=mesh.inc" the gpu flag is set and helper_name is mesh.inc; words it does not know are
// passed over.
std::vector<Example> examplesOf(std::string_view text, const std::string& file_name) {
  std::vector<Example> out;
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string t = trim(line);
    if (t.rfind("```deck", 0) != 0) continue;
    Example e;
    e.file_name = file_name;
    e.line = number;
    for (const std::string& w : words(std::string_view(t).substr(7))) {
      if (w == "gpu") e.gpu = true;
      else if (w == "setup") e.setup = true;
      else if (w.rfind("file=", 0) == 0) e.helper_name = w.substr(5);
    }
    // The lines are kept as they stand, indentation included, because blanks may matter in a deck;
    // only the test for the closing fence trims. Without a closing fence the example runs to the
    // end of the text.
    while (std::getline(in, line)) {
      ++number;
      if (trim(line) == "```") break;
      e.text += line + "\n";
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> supersededManualRows() {
  std::vector<std::string> out;
  for (const auto& r : kManualRows) {
    if (r.line <= 0 || r.field <= 0) continue;
    const auto* t = input_parser::findFieldFacts(r.keyword, r.line, r.field);
    if (t != nullptr)
      out.push_back(std::string(r.keyword) + " line " + std::to_string(r.line) + " field " + std::to_string(r.field));
  }
  return out;
}

}  // namespace manual
