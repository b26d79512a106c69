// User collections: a deck function evaluated over nodes, elements or parts
// and written as a time history or as one snapshot file per write.
#pragma once
#include <string>
#include <string_view>

namespace korvane {

// Set-up of every *OUTPUT_USER_COLLECTION: data points, files, echo.
void init_output_user_collection();
// Writes each collection whose trigger is due; called on every output call.
void write_output_user_collection();

// A deck title as one file-name component: blanks trimmed, path separators
// replaced by "_", a name of only dots replaced by "_", "-no title-" when
// blank.
std::string title_file_component(std::string_view title);

}  // namespace korvane
