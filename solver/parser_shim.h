// Stand-ins for services of other parts of the solver core that the
// expression engine needs before those parts exist: the global control
// blocks, the numbered error reporter and the deck scope state.
// Each is one small function so that it can be switched to the real
// service in one place.
#pragma once

#include <cstdint>
#include <string>

// 1-based global control words used by the expression engine.
int32_t& parser_iglobal(int n);
double& parser_rglobal(int n);

// Numbered error with the current command context. With stop 1 the run ends
// with stop code 1 after the report.
void parser_error0(int message, int stop);
// As parser_error0, also showing the text trimmed with a caret under the
// 1-based position.
void parser_error2(int message, int stop, const char* text, int position, int length);
// Numbered error naming an id (reported for the current command).
void parser_error1(int message, int stop, int id);
// Non-fatal numbered error of the given command id.
void parser_error(int command, int message);
// Plain lines on standard output and the run log, then stop code 1.
[[noreturn]] void parser_stop_lines(const std::string& lines);
// Message text of a message number (" Invalid expression").
const char* parser_message_text(int message);

// Deck scope state kept by the keyword route.
struct ParserScopeData {
  int current_scope = 0;          // 0: the outermost scope
  int object_instance = 0;        // 0 outside object blocks
  int parent[1000] = {};          // enclosing scope of every scope id
};
ParserScopeData& parser_scope_data();

// Reset the stand-in blocks (tests).
void parser_shim_reset();

// Fortran "(i20)" and "(e20.3)" fields (20 characters, right-aligned).
std::string parser_format_i20(long long value);
std::string parser_format_e20_3(double value);

// Fatal forms of the reports above: they end the run.
[[noreturn]] void parser_fatal(int message);
[[noreturn]] void parser_fatal_id(int message, int id);
[[noreturn]] void parser_fatal_text(int message, const char* text, int position, int length);
