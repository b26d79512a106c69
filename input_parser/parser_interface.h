#pragma once
// Flat entry functions through which the solver core reads the deck.
#include <cstdint>
#include <string>
#include <vector>

#include "input_parser/hand_over.h"

extern "C" {
void input_parser_read(const char* names, const char* userMaterialLibrary, int32_t count, int32_t logLevel,
                       int32_t failOn, int32_t logLimit);
int32_t input_parser_get_next_command(int32_t* id, int32_t* instances);
int32_t input_parser_get_num_instances(int32_t id);
input_parser::CommandDataRecord* input_parser_get_command_data(int32_t id, int32_t instance);
int32_t input_parser_get_nodes(int32_t* count, int32_t* ids, double* values);
// The largest node id handed over, the file it was read from (valid while
// the reader lives) and its line (0 in a mesh file); 1 when no node was read.
int32_t input_parser_largest_node_source(int32_t* id, const char** file, int32_t* line);
// The file and line of the first element of a type (the deck reader's
// element type) read from a deck line: 0 and both set, else 1.
int32_t input_parser_first_element_source(int32_t elementType, const char** file, int32_t* line);
// The command, file and line of the element the deck reader read under an
// id; 1 when it read none.
int32_t input_parser_element_source(int32_t id, const char** command, const char** file, int32_t* line);
int32_t input_parser_get_elements(int32_t elementType, int32_t* count, int32_t* total, int32_t* data);
// Warnings the last read counted (those held back by the log limit too).
int32_t input_parser_warning_count();
// 1 once the deck reader has read the decks of the run (its warnings are given).
int32_t input_parser_has_read();
// 1 when the decks hold a unit conversion block.
int32_t input_parser_unit_conversion_used();
}

// Commands the last read passed over because their feature is not built, each
// as "*NAME at line L in file F".
std::vector<std::string> input_parser_passed_over_commands();
