// Reports of the expression engine through the solver core's error
// reporter, the deck scope state, and the Fortran fields of deck text.
#pragma once

#include <cstdint>
#include <string>

// Numbered error with the current command context kept (context words -1).
// With stop 1 the run ends with stop code 1 after the report.
void parser_error0(int message, int stop);
// As parser_error0, also showing the text with a caret under the 1-based
// position.
void parser_error2(int message, int stop, const char* text, int position, int length);
// Numbered error naming an id.
void parser_error1(int message, int stop, int id);
// Non-fatal numbered error of the given command id (10000: *PARAMETER).
void parser_error(int command, int message);
// Plain lines on standard output and the run report, then stop code 1.
[[noreturn]] void parser_stop_lines(const std::string& lines);

// Reports while a field of a parameter line is read name the command
// *PARAMETER at `line` of deck file `file` and the field, with the field's
// name and text (withheld in a secret block); done puts the command context
// back as it was.
void parser_field_context(int field, const char* name, const std::string& text, int file, int line);
void parser_field_context_done();

// Fatal forms of the reports above: they end the run.
[[noreturn]] void parser_fatal(int message);
[[noreturn]] void parser_fatal_id(int message, int id);
[[noreturn]] void parser_fatal_text(int message, const char* text, int position, int length);

// Deck scope state kept by the keyword route.
struct ParserScopeData {
  int current_scope = 0;          // 0: the outermost scope
  int object_instance = 0;        // 0 outside object blocks
  int parent[1000] = {};          // enclosing scope of every scope id
};
ParserScopeData& parser_scope_data();

// Fortran "(i20)" and "(e20.3)" fields (20 characters, right-aligned).
std::string parser_format_i20(long long value);
std::string parser_format_e20_3(double value);
