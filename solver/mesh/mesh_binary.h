// Binary mesh (KBM) files into the keyword store: the flat bridge that reads
// one file into node and element buffers sorted by element group, and the
// reader of the files named by binary include records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bin_mesh {
inline constexpr int kGroups = 11;
// Values per element of each group (id, part, node slots).
inline constexpr int32_t kGroupWidth[kGroups] = {6, 10, 12, 29, 22, 66, 10, 20, 42, 6, 6};
// Keyword id each group is stored under.
inline constexpr int32_t kGroupKeyword[kGroups] = {2, 3, 4, 5, 6, 7, 34, 53, 50, 26, 26};

extern std::vector<int32_t> nodeIds;
extern std::vector<double> nodeCoordinates;  // x, y, z, 0, 0 per node
extern std::vector<int32_t> elemType[kGroups];
// Why the last read refused its file (error 2).
extern std::string lastMessage;
}  // namespace bin_mesh

// result 0 when the name ends in ".kbm", else 1.
void bin_mesh_check_file_(const char* name, int32_t& result);
// error 0: read, counts set; 1: the file could not be opened, nothing
// written; 2: the file was refused (bin_mesh::lastMessage says why), the
// buffers are as before the call and the counts are 0.
void bin_mesh_read_(const char* name, int32_t& node_count, int32_t* value_counts, int32_t& error);
void bin_mesh_copy_nodes_(int32_t* ids, double* coordinates);
void bin_mesh_copy_elements_(const int32_t& group, int32_t* values);
void bin_mesh_clear_();

// The mesh file that gave record `record` (from 1) of element keyword
// `keyword` on the keyword route; empty when no mesh file gave it.
std::string bin_mesh_element_file(int32_t keyword, int32_t record);

// Nodes and elements of every KBM file named by an INCLUDE_BINARY record
// appended to the keyword store (deck reader off). A named KBM file that is
// missing or refused is a fatal input error.
void read_nodes_and_elements_bin_format();
