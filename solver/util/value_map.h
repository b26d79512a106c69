#pragma once
// Value maps (*MAP): regular grids of values over the unit cube, looked up
// by map id at normalised coordinates, by cell or by linear interpolation.
// Records `ip_map_idata` (ten integers per map: id, nx, ny, nz, first value)
// and values `ip_map_val`.
#include <cstdint>

// Set-up from the keyword store: pass 1 records the maps and returns the
// value count, pass 2 copies the values. A map with fewer values than its
// cells, or with a count below 1, stops the run.
void init_map(int64_t& total, int32_t pass);

// query: map id (rounded), u, v, w. mode 1 interpolates linearly between
// the grid points, any other mode takes the value of the cell holding the
// point; value is left unchanged when no map has the id (the last map of
// that id wins).
void get_map_value(const double* query, double& value, int32_t mode);
// The same on caller-given records and values.
void get_map_value_1(const double* query, double& value, const int32_t* records, int32_t maps, const double* values,
                     int32_t mode);
