#pragma once
// Restart decks: at every store dump the parts of the restart selection are
// written as an ordinary keyword deck (korvane_stateNN.k) with a mesh side
// deck, a sensor side deck and two sequential record companions holding the
// state of every integration point and the node velocities. A later run
// reads the deck as input; its *INCLUDE_BINARY companions are restored into
// the matching elements and nodes during the set-up.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace restart {

// Line forms of the restart decks. A short line takes an 80-character
// buffer: its text from the first non-blank on, followed by as many blanks
// as it had leading blanks. A long line keeps a 160-character buffer up to
// its last non-blank.
std::string short_line(std::string_view buffer);
std::string long_line(std::string_view buffer);
// Comma form of a line of right-aligned fields (160 characters at most):
// every run of blanks after a field becomes ", ", leading blanks vanish and
// the last comma is dropped.
std::string compress_restart_line(std::string_view line);

// Companion block kinds and their real widths.
inline constexpr int32_t kSolidBlock = 1003;
inline constexpr int32_t kShellBlock = 1101;
inline constexpr int32_t kNodeBlock = 1002;
inline constexpr int32_t kSolidWidth = 83;
inline constexpr int32_t kShellWidth = 74;
// Integration points per solid family as the companions count them.
inline constexpr int32_t kSolidPoints[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};

// Whether the path names a file an *INCLUDE_BINARY of this run reads.
bool is_binary_include(const std::string& path);

// The deck's *INCLUDE_BINARY commands for the readers of other features:
// their count, the include transform of command p (from 1) and whether a
// reader has taken its file (the path and the mark: below).
int32_t binary_include_count();
int32_t binary_include_transform(int32_t p);
bool binary_include_used(int32_t p);

// Path of a side file of the restart deck (slot of the file name table)
// with the restart number; renamed when it would overwrite a run input.
std::string restart_slot_path(int slot, int number);

// *RIGID_BODY_JOINT commands with their coordinate systems for the joints
// between two flagged parts (flags by internal part index).
std::vector<std::string> joint_lines(const std::vector<char>& part_flags);

// Side decks, line by line as written, from their store segments. Node
// marks are the restart selection by internal node index (from 0).
// Springs that have not failed as *CONNECTOR_SPRING lines, then *END.
std::vector<std::string> spring_deck_lines();
// Rebar nodes in use, trusses that have not failed and their state.
std::vector<std::string> rebar_deck_lines();
// Per pre-stressed bolt a *MERGE of two seed-node geometries; empty when
// there are no bolts.
std::vector<std::string> bolt_deck_lines();
// Ties of marked nodes to marked faces: those of refined regions go to the
// restart deck, the others to the merge side deck (closed by *END when it
// received any).
void merge_lines(const std::vector<char>& marks, std::vector<std::string>& deck, std::vector<std::string>& side);
// Faces on the border of refined regions whose nodes are all marked.
std::vector<std::string> refine_interface_lines(const std::vector<char>& marks);

}  // namespace restart

// Builds the restart part list from the entity reference of *OUTPUT or
// *OUTPUT_STATE (mode 1 counts, mode 2 fills ip_restart_list). Bad
// references stop the run in the context of the *OUTPUT command.
void init_restart_list(int32_t mode);
// Both passes with the list sized between them; nothing when the reference
// is empty.
void make_restart_list();

// Writes the restart deck and its companions of the current restart number.
void write_restart_ascii();

// Reads the element and node state companions named by *INCLUDE_BINARY
// (selector 1); other selectors belong to features that read their own
// files.
void read_restart_bin(int32_t selector, int32_t& index);
// Restores the integration points given by *INITIAL_STATE cards.
void read_restart_ascii();
// Stops the run at the first *INCLUDE_BINARY file that no reader took.
void restart_bin_usage();
// The file of *INCLUDE_BINARY record p (from 1) as the run opens it (a
// relative name found beside the deck that holds the command); empty for a
// record without a name.
std::string binary_include_path(int32_t p);
// Marks the file of record p as taken by a reader.
void mark_binary_include_used(int32_t p);
