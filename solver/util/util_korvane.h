#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Small routines of the solver core: progress line, locale, renaming, text
// replacement, object-library line split, process end.

namespace util {
// The start-up progress line is printed only while this is true.
extern bool enable_progressbar;
}  // namespace util

extern "C" {
void toggle_progress_(int32_t flag);
// One progress line: percent in 3 columns, a 33-character bar, the first 59
// characters of the 60-character stage name.
void print_progress_(int32_t percent, const char* stage, std::size_t stage_length);
void clear_progress_();
void set_locale_();
// Renames from[0, from_length) to to[0, to_length); status 0 on success, 1 otherwise.
void korvane_rename_file_(const char* from, int32_t from_length, const char* to, int32_t to_length,
                          int32_t& status);
// Replaces the zero-terminated placeholder in text[0, length) by the decimal
// value; the result is written back from the start, cut at length.
void str_replace_int_(const char* placeholder, int32_t value, char* text, std::size_t length);
// Splits a zero-terminated line into comma-separated fields of 160 characters.
void zelutil_split_line_(const char* line, char* fields, int32_t& count, int32_t maximum);
// Ends the process with the given exit status; never returns.
[[noreturn]] void stop_code_(int32_t code);
void print_pointer_address_(const void* address);
void nvtx_range_push_(const char* name, ...);
void nvtx_range_pop_();
}

// Writes "list_out.txt" in the output folder: the names of the files of the
// open units 100 to 199, one per line in unit order, cut to 40 characters; a
// file of the output folder by its name there, another by its whole path.
void check_opened_files();

void replace_all(std::string& text, const std::string& from, const std::string& to);
std::string remove_white_spaces(const std::string& text);

// Width of one field written by zelutil_split_line_.
constexpr std::size_t kSplitFieldWidth = 160;
