// Value maps of *MAP commands and their look-up.
#include "solver/util/value_map.h"

#include <algorithm>
#include <cmath>

#include "solver/report/error.h"
#include "solver/store/database.h"

namespace {

constexpr int32_t kMap = 149;
constexpr int32_t kRecordWords = 10;
// Compared exactly, so a map cannot hold this number as a value: it would end the map's data
// there.
constexpr double kEndMarker = -1.0e20;

// Derived from the size of the segment, with no counter of its own, so the segment must be sized
// to exactly the maps in use.
int32_t map_count() { return static_cast<int32_t>(db_segment(ip_map_idata).count / kRecordWords); }

// Cell (from 1) of a normalised coordinate along an axis of n cells.
int32_t cell_of(double u, int32_t n) {
    // With 4 cells, 0.5 falls in cell 3. The clamp puts 1.0, which would give cell 5, into cell 4,
    // and coordinates below 0 into cell 1.
    const double c = std::floor(n * u) + 1.0;
    return static_cast<int32_t>(std::clamp(c, 1.0, static_cast<double>(n)));
}

// Lower node (from 1) and its weight along an axis of n grid points; one
// point gives that point with weight 1.
void node_of(double u, int32_t n, int32_t& i, double& a) {
    if (n < 2) {
        i = 1;
        a = 1.0;
        return;
    }
    const double r = (n - 1) * u;
    // Five points and u = 0.6 give r = 2.4, i = 3 and a = 0.6. At u = 1 the clamp keeps i at 4 and
    // a becomes 0, so the upper node takes all the weight. The weight itself is not clamped, so
    // coordinates outside 0 to 1 extrapolate, unlike the cell look-up.
    i = std::clamp(static_cast<int32_t>(std::floor(r)) + 1, 1, n - 1);
    a = i - r;
}

}  // namespace

// Nothing here grows a segment: the records need their room before pass 1 and the values theirs
// before pass 2. Pass 2 takes the start positions from the records and leaves total alone.
void init_map(int64_t& total, int32_t pass) {
    const int32_t maps = ip_pointer_count(kMap);
    auto ints = db_segment(ip_ikey.at(kMap));
    auto reals = db_segment(ip_rkey.at(kMap));
    int64_t at_int = 1, at_real = 1;
    if (pass == 1) total = 0;
    for (int32_t m = 1; m <= maps; ++m) {
        // Four integers and the record end of each command.
        const int32_t id = at_int <= ints.count ? ints(at_int) : 0;
        const int32_t nx = at_int + 1 <= ints.count ? ints(at_int + 1) : 0;
        const int32_t ny = at_int + 2 <= ints.count ? ints(at_int + 2) : 0;
        // A missing, zero or negative third count becomes 1, which makes the map a single layer.
        const int32_t nz = std::max(at_int + 3 <= ints.count ? ints(at_int + 3) : 0, 1);
        at_int += 5;
        if (nx < 1 || ny < 1) korvane::error1(kMap, m, 1, nx < 1 ? 2 : 3, 607, 1, nx < 1 ? nx : ny, 0, 0);
        const int64_t n = int64_t{nx} * ny * nz;
        if (pass == 1) {
            auto rec = db_segment(ip_map_idata);
            const int64_t r = int64_t{m - 1} * kRecordWords;
            rec(r + 1) = id;
            rec(r + 2) = nx;
            rec(r + 3) = ny;
            rec(r + 4) = nz;
            // Start positions count from 1: maps of 4 x 3 x 1 and 2 x 2 x 2 start at 1 and 13, and
            // total ends at 20.
            rec(r + 5) = static_cast<int32_t>(total + 1);
            total += n;
        }
        // Values up to the map's end marker; fewer than its cells stop the run.
        int64_t given = 0;
        while (at_real + given <= reals.count && reals(at_real + given) != kEndMarker) ++given;
        if (given < n) korvane::error1(kMap, m, 2, 1, 608, 1, static_cast<int32_t>(std::min<int64_t>(given, 2147483647)), 0, 0);
        if (pass == 2) {
            auto rec = db_segment(ip_map_idata);
            auto values = db_segment(ip_map_val);
            const int64_t first = rec(int64_t{m - 1} * kRecordWords + 5);
            for (int64_t k = 0; k < n; ++k) values(first + k) = reals(at_real + k);
        }
        // Steps over all values given plus the marker, so surplus values are ignored and the next
        // map still starts at its own first value.
        at_real += given + 1;
    }
}

void get_map_value_1(const double* query, double& value, const int32_t* records, int32_t maps, const double* values,
                     int32_t mode) {
    const int32_t id = static_cast<int32_t>(std::lround(query[0]));
    for (int32_t m = 0; m < maps; ++m) {
        const int32_t* r = records + int64_t{m} * kRecordWords;
        if (r[0] != id) continue;
        const int32_t nx = r[1], ny = r[2], nz = std::max(r[3], 1);
        const double* v = values + (r[4] - 1);
        auto at = [&](int32_t i, int32_t j, int32_t k) {
            // The first index runs fastest: with nx = 4 and ny = 3, cell (2, 3, 1) is at offset 1
            // + 4 * 2 = 9.
            return v[(i - 1) + int64_t{nx} * ((j - 1) + int64_t{ny} * (k - 1))];
        };
        if (mode != 1) {
            value = at(cell_of(query[1], nx), cell_of(query[2], ny), cell_of(query[3], nz));
            continue;
        }
        int32_t i, j, k;
        double a, b, c;
        node_of(query[1], nx, i, a);
        node_of(query[2], ny, j, b);
        node_of(query[3], nz, k, c);
        // The limit matters on an axis of one point, where the node is 1 with weight 1 and its
        // neighbour, weighted 0, must still be a valid index.
        const int32_t i1 = std::min(i + 1, nx), j1 = std::min(j + 1, ny), k1 = std::min(k + 1, nz);
        auto layer = [&](int32_t q) {
            return a * b * at(i, j, q) + (1 - a) * b * at(i1, j, q) + a * (1 - b) * at(i, j1, q) +
                   (1 - a) * (1 - b) * at(i1, j1, q);
        };
        value = nz == 1 ? layer(1) : c * layer(k) + (1 - c) * layer(k1);
    }
}

void get_map_value(const double* query, double& value, int32_t mode) {
    const int32_t maps = map_count();
    if (maps < 1) return;
    get_map_value_1(query, value, db_segment(ip_map_idata).ptr, maps, db_segment(ip_map_val).ptr, mode);
}
