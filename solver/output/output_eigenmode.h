#pragma once
// Eigenmode projection (*COMPUTE_EIGENMODE): the displacement of a node set
// projected onto a sine of each frequency of a table at every series
// sample; at the end time each projection is played back as 20 result
// frames over one period and the run ends.
#include <cstdint>

namespace korvane {

// Pass 1 counts the nodes into nodes and the projection values into values
// and takes the frequencies; pass 2 lists the nodes. Bad frequencies and
// tables stop the run.
void init_eigenmode(std::int32_t& nodes, std::int64_t& values, std::int32_t pass);
// Accumulates on a series sample; at the end time writes the mode frames
// and ends the run.
void compute_eigenmode();

// *TABLE commands of the keyword store packed into the table records.
void init_tables_from_store();

}  // namespace korvane
