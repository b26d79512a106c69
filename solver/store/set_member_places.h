// Where the members of a set record were written, kept by the keyword
// reading for the set-up's reports on a member (node, face, element and
// geometry sets, whose members the reading expands from ranges).
#pragma once

#include <cstdint>
#include <vector>

// Where the members of the set record of keyword whose position record
// holds (file, first_line) were written, as triples (first member, line,
// field): the members from `first member` (0 for the first after the set
// id) up to the next triple's stand at line `line` of the record (title and
// id lines counted), in field `field`. Replaces what was kept for that
// record; clear_record_lines forgets them all.
void keep_member_places(int32_t keyword, int32_t file, int32_t first_line, const std::vector<int32_t>& runs);
// Line of the record and field where member `member` (from 0, after the set
// id) of stored set record `instance` of keyword was written; false when
// the reading kept no places for it.
bool record_member_place(int32_t keyword, int32_t instance, int64_t member, int32_t& line, int32_t& field);
// Line of the record and field where member `member` of set record
// `instance` of keyword was written, for a report on it; a record whose
// places the reading did not keep takes its members after its id line,
// eight to a line (four for a face set, keyword 13).
void set_member_place(int32_t keyword, int32_t instance, int64_t member, int32_t& line, int32_t& field);
