#pragma once
// Sets a store segment to exactly the given values (1-based positions).
#include <cstdint>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/globals.h"

template <char H, class T>
void fill(db_slot<H> s, const std::vector<T>& v) {
    db_resize(s, 0, static_cast<int64_t>(v.size()) - db_segment(s).size());
    auto seg = db_segment(s);
    for (size_t k = 0; k < v.size(); ++k) seg(k + 1) = v[k];
}

// Geometry records of the keyword store under `keyword`: id, kind and up to
// 16 coordinates each (4 integers and 21 reals per record).
struct GeometryRecord {
    int id, kind;
    std::vector<double> c;
};
inline void fill_geometries(int keyword, const std::vector<GeometryRecord>& g) {
    std::vector<int> iv;
    std::vector<double> rv;
    for (const auto& x : g) {
        iv.insert(iv.end(), {x.id, 0, x.kind, 0});
        std::vector<double> r(21, 0.0);
        for (size_t k = 0; k < x.c.size(); ++k) r[5 + k] = x.c[k];
        rv.insert(rv.end(), r.begin(), r.end());
    }
    fill(ip_ikey.at(keyword), iv);
    fill(ip_rkey.at(keyword), rv);
    ip_pointer_count(keyword) = static_cast<int>(g.size());
    ip_pointer(keyword, 2) = 4;
    ip_pointer(keyword, 3) = 21;
}

// Tabulated curves (x, y pairs) with user ids 1, 2, ... and the same
// internal ids.
inline void fill_curves(const std::vector<std::vector<double>>& list) {
    std::vector<int> idat, map;
    std::vector<double> val;
    int first = 1;
    for (size_t c = 0; c < list.size(); ++c) {
        const int n = static_cast<int>(list[c].size() / 2);
        const int row[10] = {static_cast<int>(c + 1), first, first + n - 1, 1, 0, 0, 0, 0, 0, 0};
        idat.insert(idat.end(), row, row + 10);
        val.insert(val.end(), list[c].begin(), list[c].end());
        map.push_back(static_cast<int>(c + 1));
        first += n;
    }
    fill(ip_lc_idat, idat);
    fill(ip_lc_rdat, std::vector<double>(10 * list.size(), 0.0));
    fill(ip_lc_val, val);
    fill(ip_lc_u2i, map);
    iglobal(w::largest_curve_id) = static_cast<int>(list.size());
    iglobal(w::curve_count) = static_cast<int>(list.size());
    iglobal(w::curve_records) = static_cast<int>(list.size());
}

// One tabulated curve (x, y pairs) under user id `user_id`, internal id 1.
inline void fill_curve_with_id(int user_id, const std::vector<double>& xy) {
    const int n = static_cast<int>(xy.size() / 2);
    std::vector<int> idat(10, 0);
    idat[0] = user_id, idat[1] = 1, idat[2] = n, idat[3] = 1;
    fill(ip_lc_idat, idat);
    fill(ip_lc_rdat, std::vector<double>(10, 0.0));
    fill(ip_lc_val, xy);
    std::vector<int> map(static_cast<size_t>(user_id), 0);
    map[static_cast<size_t>(user_id - 1)] = 1;
    fill(ip_lc_u2i, map);
    iglobal(w::largest_curve_id) = user_id;
    iglobal(w::curve_count) = 1;
    iglobal(w::curve_records) = 1;
}
