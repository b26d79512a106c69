#pragma once
// Listings for the command-line options --list-out and --list-attr.

#include <ostream>

namespace zel_output {

// --list-out: the chunks of the result database, with their tags and files.
void print_output_list(std::ostream& out);
// --list-attr: the groups and keys of `_attr.conf` with their defaults, and
// the attribute ids with their display names.
void print_attribute_list(std::ostream& out);

}  // namespace zel_output
