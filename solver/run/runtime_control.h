#pragma once

#include <atomic>
#include <string>

// Run-time control of a running job: the command file ".korvane.command",
// the interrupt menu and the interaction file "korvane_interact.txt".

// Polls the command file (and serves a recorded interrupt first).
void check_interactive_command();
// Installs the interrupt handler (it only records the interrupt).
extern "C" void cint_();
extern "C" void fintSignalHandler(int signal);
// The interrupt menu dialogue on standard input and output.
void fint();
// Set by the interrupt handler, cleared by the command poll.
extern std::atomic<int> interrupt_pending;

// The line that says how the command file stopped the run (time, dump
// written), empty when it did not.
std::string command_file_stop_note();
void reset_command_file_stop();

// Name of the run-time command file in the working directory.
inline constexpr const char* kCommandFile = ".korvane.command";

// Reads and carries out at most one new line of the interaction file.
void interact();
void interact_1();
// Tokeniser of one interaction line; see interact.cpp.
void interact_parse(const std::string& line, int& position, int& code, double& value, int& stop);
// Folder the interaction file and its log live in (text ending in the
// separator, or empty for the working directory).
void set_interact_folder(const std::string& folder);
// Closes the interaction log (tests).
void close_interact_log();

// Free-format screen line " Time, dt:" with the time and the step size.
std::string status_line();
