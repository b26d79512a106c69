// Attention log "korvane.attn": findings on suspicious input, kept as TOML
// (an "engine" table and one "[[log]]" section per finding). After every push
// the file holds every finding so far: the first push writes it through a
// temporary file renamed into place, later ones append the new section (the
// whole text is written anew when the file on disk is not the one written).
#pragma once

#include <cstdint>
#include <string>

extern "C" {
// Creates the run's log (replacing an earlier one); writes nothing yet.
void attention_create(const char* path, const char* engine_version, const char* engine_build);
// Opens an empty entry (discarding one not pushed); tag -1 for none.
void attention_create_log(std::int32_t tag);
void attention_add_int(const char* name, const std::int32_t* value);
void attention_add_ints(const char* name, const std::int32_t* values, std::int32_t count, std::int32_t row_length);
void attention_add_double(const char* name, const double* value);
void attention_add_doubles(const char* name, const double* values, std::int32_t count, std::int32_t row_length);
void attention_add_string(const char* name, const char* text);
// count pieces of width characters each; trailing white space of a piece is
// removed when count > 1.
void attention_add_strings(const char* name, const char* packed, std::int32_t count, std::int32_t width);
// Marks the open entry as a finding in secret input: its fields are withheld.
void attention_conceal_entry();
// Appends the open entry to the log and rewrites the file.
void attention_push_log();
}

namespace korvane {
// The log's file path; empty while there is no log.
std::string attention_log_path();
// Drops the log and any open entry (nothing is written).
void attention_reset();
}  // namespace korvane
