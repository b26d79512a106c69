// Names of the files of a run: the output folder and one 1000-character slot
// per fixed file name (slot 11 the run report, 33 the message file, ...).
#pragma once

#include <cstdio>

#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "solver/report/fixed_text.h"
#include "solver/report/output_names.h"
#include "solver/report/result_file.h"

namespace korvane {

struct FileNames {
  FixedText<1000> output_folder;
  std::int32_t output_folder_length = 0;
  std::array<FixedText<1000>, 104> file_name;  // slots 1..104

  FixedText<1000>& slot(int k) { return file_name.at(static_cast<std::size_t>(k - 1)); }
  const FixedText<1000>& slot(int k) const { return file_name.at(static_cast<std::size_t>(k - 1)); }
};

FileNames& file_names();

// The slots' names are the entries of the catalogue of output names
// (kOutputNames) with a slot number.

// Copies the folder text into output_folder (blank for none). Refuses (false,
// block unchanged) a folder of 1000 or more significant characters, which
// leaves no room for the separator.
[[nodiscard]] bool set_output_folder(std::string_view folder);

// Sets output_folder_length, the separator and every slot.
void output_file_names();

// Path held by slot k (text without trailing blanks).
std::string file_name_path(int k);

// A file of the output folder named at run time: folder text + name.
std::string output_path(std::string_view name);

// Input decks of the run; an output file must never be written over one.
void register_input_deck(std::string_view path);
// A file the run reads that is not a deck (the dump a run continues from and
// its result archive): no deck code writes or removes it, and it may lie in
// the output folder under a name the run writes (the run's own store dump
// of that number replaces it only when the new dump is whole).
void register_read_input(std::string_view path);
void clear_input_decks();
// True when path names the same file as a registered input deck (real paths
// compared; a file that does not exist yet is compared by its normalised path).
bool is_input_deck(std::string_view path);
// Input decks (main decks and every file the decks read) that lie in the
// output folder under the name of a result or dump file the run writes:
// "korvane.zel", "korvane_NNNN.zel", "korvane_databaseNN.bin" and their
// temporary forms.
std::vector<std::string> input_decks_named_as_results();
// Whether the run writes or clears a file of this name in its output folder
// (result, report, message, scratch and dump files, also with ".tmp" or
// ".part" appended).
bool written_file_name(std::string_view name);
// Folders in the output folder under the name of a file the run writes.
std::vector<std::string> folders_named_as_results();
// Removes the symbolic links in the output folder under the name of a file
// the run writes (the links, never the files they name), unless the link is
// an input of the run.
void remove_result_links();
// Opens a file the run writes ("w", "a", "wb", "w+b", "r+", ...) through
// open_result_file: never through a link, never into a file another name
// shares. A file of the output folder opened so is a result of the run,
// which deck code may not write (is_result_name). Read modes open as
// std::fopen does.
std::FILE* create_result_file(const std::string& path, const char* mode);
// The same as a stream, in place of std::ofstream.
class ResultFileStream : public ResultStream {
 public:
  ResultFileStream() = default;
  explicit ResultFileStream(const std::string& path, std::ios::openmode mode = std::ios::out) { open(path, mode); }
  void open(const std::string& path, std::ios::openmode mode = std::ios::out);
};
// Whether a file name of the output folder (no folder part) belongs to the
// run: a name of the catalogue (the names a deck chooses aside) or a file
// the run has created there.
bool is_result_name(std::string_view name);

// Until every input of a run is known (its decks and all they include are
// read after the run opens its report, message and scratch files), the
// files the run writes take a hidden staging name in their folder, so that
// no file of the folder is truncated, replaced or removed before the clash
// of an input with a result name can be refused. create_result_file and
// remove_result_file act on the staging file of a held path.
void hold_result_files();
// Gives each staging file its own name (a file or link of that name is
// replaced, never written through) and ends the hold. On a stop before the
// inputs were checked, a staging file whose name an input holds is removed
// instead.
void release_result_files();
// Removes a file the run wrote (its staging file while held); std::remove's
// result.
int remove_result_file(const std::string& path);

// Writes the two-digit number into the "00" field before the extension of the
// slot's name (numbers below 10 get a leading "0"); the slot itself changes.
void set_number_field(int k, int number);
// The same on a copy of the slot's path.
std::string numbered_path(int k, int number);

// Removes the files of an earlier run named by the slots marked "removed"
// (fresh runs only). Missing files and failures are passed over silently;
// a file that is an input deck is never removed.
void delete_old_out_files();
// Removes ".korvane.command" in the working directory and the message file,
// the eroded-element list and the index file of the output folder (every run).
void remove_start_files();

}  // namespace korvane
