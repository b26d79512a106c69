#pragma once

#include <string>
#include <vector>

namespace korvane {

// Width of one slot of a file list handed to the solver core.
constexpr std::size_t kSlotWidth = 200;
// Most texts a slot block may hold.
constexpr std::size_t kMaxSlots = 50;

// Packs texts into zero-padded 200-byte slots (at least one slot). Throws
// std::runtime_error for more than 50 texts, and for a text that a slot
// cannot hold whole (longer than 200 bytes or ending in a blank); `what`
// names the list in that message.
std::vector<char> packStringSlots(const std::vector<std::string>& texts, const char* what = "input file");

// Runs the program as started from the command line; returns the exit status.
int front_end_main(int argc, char** argv);

}  // namespace korvane
