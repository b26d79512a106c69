// The catalogue of every file name a run writes: the fixed names of the
// file-name slots and the names the writers build at run time (numbered
// frames, dumps and archives, per-feature decks and tables, debug logs,
// files of the working directory). The link replacement at start-up, the
// shared file-creation routine, the refusals of deck code and the tests
// read this one table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// How a file takes its place under its name.
enum class OutputForm : unsigned char {
  // Opened at once under its name and written while the run goes on
  // (series, reports, logs, scratch files); a new file in either case.
  grows,
  // Written whole into a new hidden file of the folder, which takes the
  // name when it is closed: a write cut short leaves the earlier file whole.
  whole,
};

// Where the file lies.
enum class OutputPlace : unsigned char {
  output,     // the output folder
  subfolder,  // a feature folder inside the output folder
  working,    // the working directory the run was started in
};

struct OutputName {
  int slot;          // file-name slot; 0 for a name built at run time
  const char* name;  // the name, or a pattern: '#' one digit, '%' one or more digits, '*' any text;
                     // the "00" before the extension of a slot name is its two-digit number field
  bool removed;      // removed at the start of a fresh run
  OutputForm form;
  OutputPlace place;
  bool deck_named;   // a name the deck chooses (titles, module names): matched by its form only
  bool own_check;    // a deck, table or list of one feature, or a restart deck written for a later
                     // run to read: its writer refuses an input or a folder of its name itself;
                     // the start of every run refuses those of the series, reports and run files
};

extern const OutputName kOutputNames[];
extern const std::size_t kOutputNameCount;

// The entry whose name or pattern matches a file name (no folder part);
// nullptr when none does. The writers' own staging forms (".tmp" or ".part"
// appended) match as the file they become.
const OutputName* match_output_name(std::string_view file_name);

// Whether a file name matches the entry's name or pattern.
bool output_name_matches(const OutputName& entry, std::string_view file_name);

// A file name the entry stands for ('#' and '%' become "1", '*' "x", the
// number field stays "00").
std::string output_name_example(const OutputName& entry);

}  // namespace korvane
