#pragma once
// The generated parts of the keyword manual (docs/keywords/*.md): the field
// table of every command, written between the markers
//
//   <!-- fields KEYWORD [KEYWORD ...] -->
//   ...
//   <!-- end fields -->
//
// from the keyword catalogue (lines and field types), the field-facts table
// beside it (name, unit kind, default, allowed values, meaning of every
// numeric field) and, for the fields that table does not hold yet, the rows
// of docs/fields/*.inc in the same form. Several keywords in one marker share
// one layout (the table of the first is written). The columns of a text
// time-history file are written from the catalogue of those files between
//
//   <!-- series FILE -->
//   ...
//   <!-- end series -->

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace manual {

// One field of a command as the manual shows it.
struct Field {
  std::int32_t line = 0;   // record line, from 1 (the title line not counted)
  std::int32_t field = 0;  // position on the line, from 1
  std::string type;        // catalogue type word ("int", "double", "entype" ...)
  std::string name, unit, fallback, range, meaning;
  bool from_table = false;  // the facts come from the field-facts table
  bool documented = false;  // some facts exist (table or manual rows)
  bool rest = false;        // the facts of the manual's row for the fields not listed one by one
};

// Every keyword of the catalogue as a deck writes it: the commands and
// every member of the keyword families (stem and suffix).
std::vector<std::string> catalogueKeywords();

// The second spellings the catalogue accepts, each with its command.
std::vector<std::pair<std::string, std::string>> keywordAliases();

// The fields of a keyword in catalogue order (for the commands whose lines
// the catalogue leaves to their own readers, the manual's own rows).
std::vector<Field> fieldsOf(const std::string& keyword);

// The block written between the markers for the keywords of one marker.
std::string fieldBlock(const std::vector<std::string>& keywords);

// The block written between the markers of a text time-history file; empty
// when the catalogue of those files has no such file.
std::string seriesBlock(const std::string& file);

// The names of the text time-history files of the catalogue.
std::vector<std::string> catalogueSeries();

// The series named by the markers of a text.
std::vector<std::string> markedSeries(std::string_view text);

// The text with every generated block written anew. Problems (an unknown
// keyword in a marker, keywords of one marker with different layouts, a
// marker without its end) are added to `problems` with the file's name.
std::string refresh(std::string_view text, const std::string& file_name, std::vector<std::string>& problems);

// The keywords named by the markers of a text.
std::vector<std::string> markedKeywords(std::string_view text);

// An example deck of the manual: a fenced block whose info string starts
// with "deck". Options after it: "gpu" (run on the GPU path), "setup" (set-up
// and first step only), "file=NAME"
// (a file the next example reads, written beside it and not run itself).
struct Example {
  std::string file_name;  // the manual file
  int line = 0;           // line of the opening fence
  std::string text;
  bool gpu = false;
  bool setup = false;  // "setup": a long run, checked through its set-up and first step (m=4)
  std::string helper_name;  // non-empty for a helper file
};
std::vector<Example> examplesOf(std::string_view text, const std::string& file_name);

// Rows of docs/fields/*.inc that the field-facts table now holds too (the
// table's row wins; the manual's row is left over).
std::vector<std::string> supersededManualRows();

// The SI unit written beside a unit kind of the field-facts table; empty
// when none is known.
std::string siUnit(std::string_view kind);

}  // namespace manual
